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
//
// A start that is none of these, but whose magic and fields are those of a
// file korvane does not read, or that starts as a WAV, an AIFF or a FLAC
// does and has a broken header, is refused with its name (refused_format),
// so that it is not coded as noise:
//  - a broken header: "RIFF" or "RF64", u32, "WAVE"; "FORM", u32, "AIFF" or
//    "AIFC"; "fLaC" (8 bytes of magic, 4 for FLAC), and no whole, valid
//    header after them;
//  - audio libsndfile could read, not given to it: "RIFX", u32, "WAVE"
//    (big-endian WAV); Wave64's 16-byte GUID; "caff", version 1, flags 0,
//    "desc"; ".snd" (Sun AU), a data offset of 24 or more, an encoding of 1
//    to 27, a rate and channels of 1 or more;
//  - other audio: MP4, M4A, 3GP, QuickTime ("ftyp" at byte 4 after a box
//    size of 16 to 4096, a multiple of 4, its brands printable); AAC in
//    ADTS (sync 0xFFF, layer 0, a sampling index of 0 to 12, a frame length
//    of its header or more) and AC-3, E-AC-3 (0x0B77, a frame size code or
//    frame size, a known bsid) and DTS (7F FE 80 01, a normal frame of 96
//    bytes or more, a known sample rate), each in frames in a row (the
//    second where the first ends, up to four where the start holds them),
//    of one kind and rate; AAC in ADIF ("ADIF"); Matroska and WebM (1A 45 DF
//    A3 and the DocType "matroska" or "webm"); ASF (its 16-byte GUID);
//    Monkey's Audio ("MAC ", a version of 1000 to 9999); WavPack ("wvpk", a
//    block of 24 bytes to 4 MiB, version 0x402 to 0x410); Musepack ("MPCK"
//    and a packet key of two capitals, or "MP+" and stream version 7);
//    MIDI ("MThd", length 6, format 0 to 2, one track or more, and "MTrk");
//    RIFF of another form than WAVE, IFF of another than AIFF ("RIFF" or
//    "FORM", u32, 4 printable bytes);
//  - not audio: PNG (its 8 bytes of signature), JPEG (FF D8 FF, a marker,
//    a segment length of 2 or more), GIF ("GIF87a", "GIF89a"), PDF ("%PDF-"
//    and a version), ZIP ("PK\3\4", a known method), gzip (1F 8B 08, no
//    reserved flag, extra flags 0, 2 or 4, a known system); text: 16 bytes
//    or more, all of the start read printable ASCII, tab, line breaks or
//    UTF-8 (well formed, no overlong form, no surrogate; a sequence cut by
//    the start's end counts), a line break among them, no other control
//    byte, and 5 byte values or more. Raw PCM is not: the high bytes of
//    quiet samples are 00 or FF, of others control bytes (01 to 1F) or
//    bytes UTF-8 does not let stand where they are, at least at every
//    crossing of zero; a sample held still in both channels (a DC) is four
//    byte values at the most;
//  - any of these but the broken headers after an ID3v2 tag (its size is in
//    its header): a tagged AAC in ADTS mostly.
// Everything else is taken as PCM.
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

// What head (as container_format's) shows that korvane does not read (the
// list above), as the end of a message that completes "cannot read input
// PATH: ": "an MP4 file (M4A, AAC), which korvane does not read (it reads
// WAV, ...; --raw takes any file as raw PCM)", "a WAV file whose header
// cannot be read (0 channels)". Empty when head is a container
// container_format knows (but an ID3v2 tag before one of the formats not
// read) and when it is none of the list: raw PCM.
std::string refused_format(const std::uint8_t* head, std::size_t size);

// The same for the file open for reading at fd, read by position as
// container_in reads it, and past an ID3v2 tag of any length. Empty when
// the file cannot be read.
std::string refused_format_in(int fd);

}  // namespace korvane
