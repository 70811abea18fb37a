// Inputs that are not raw PCM. A file in a container format taken as
// samples would give its header as a click and a compressed body as noise.
// So an input whose start is a whole, valid header of one is decoded
// (audio_input.h), and fails with its reason when it cannot be, unless the
// user says it is raw (--raw).
//
// Raw PCM must never be refused by chance, so a format is known by its magic
// and by the fields after it, each of a value such a header can have:
//  - WAV: "RIFF" (or "RF64"), u32 LE size, "WAVE", then chunks (4 printable
//    ASCII bytes of id, u32 LE length, the body padded to even) up to a
//    "fmt " chunk of 16 bytes or more: u16 format (not 0), u16 channels
//    (>= 1), u32 sample rate (>= 1), u32 byte rate, u16 block align (>= 1),
//    u16 bits per sample (>= 1);
//  - AIFF: "FORM", u32 BE size, "AIFF" (or "AIFC"), then chunks (lengths
//    big-endian) up to a "COMM" chunk of 18 bytes or more (22 in AIFF-C):
//    i16 channels (>= 1), u32 frames, i16 bits (>= 1), the sample rate as an
//    80-bit float, normalised, between 1 and 2^32 Hz;
//  - FLAC: "fLaC", then a STREAMINFO block: type 0, length 34, block sizes
//    of 16 samples or more (the largest not below the smallest), a sample
//    rate of 1 to 655350 Hz;
//  - Ogg: "OggS", version 0, flags of the first page (beginning of stream
//    set, none of the undefined ones), and its whole segment table;
//  - ID3v2 (a tag before MP3 audio, mostly): "ID3", version 2 to 4, a
//    revision below 0xFF, no undefined flag, four 7-bit size bytes;
//  - MPEG audio: four frame headers in a row (11-bit sync, version, layer,
//    bit rate and sample rate none of the reserved or free values, emphasis
//    not 2), each where the one before says by its length that the next
//    begins, all of the same version, layer and sample rate; and frames
//    that do not repeat their own first two bytes at a quarter or more of
//    the places 4, 8, 12, ... bytes after their start. One sync word alone
//    turns up at the start of about one raw file in a few thousand; PCM
//    whose left channel holds at -1 (bytes FF FF) has one at every sample,
//    and a chain of them wherever a frame's length is a whole number of the
//    other channel's periods, which the repeats tell apart from compressed
//    audio.
// Everything else, a truncated or broken header included, is taken as PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// How many bytes of a file's start the check reads: room for the chunks that
// usually stand before a WAV's "fmt " and for four MPEG frames of the
// largest kind (1729 bytes).
constexpr std::size_t format_head_bytes = 16384;

// How far into a file that starts as a WAV or an AIFF the check follows
// its chunks, for a "fmt " or "COMM" that comes after large ones
// (a JUNK that reserves room, a bext and an iXML of broadcast WAVs).
constexpr std::size_t format_scan_bytes = 4u << 20;

// The container whose whole, valid header starts head (size bytes of a
// file's start, all of it when the file is shorter than what was read),
// named for a message ("a WAV file", "a FLAC file", ...); nullptr when none.
const char* container_format(const std::uint8_t* head, std::size_t size);

// The container whose header starts the file open for reading at fd, by
// its first format_head_bytes (more for a WAV's or an AIFF's chunks, up to
// format_scan_bytes), read by position: the descriptor's offset stays.
// nullptr when none, or when the file cannot be read.
const char* container_in(int fd);

}  // namespace korvane
