// An input file as the coded stream its audio makes (audio_shape.h), read in
// pieces, front to back, so that memory does not grow with the file.
//
// What the file is, its content tells: a file that starts with a
// container's whole header (input_format.h) is decoded and, unless Opus
// codes its rate, resampled to 48 kHz (resampler.h); anything else is raw
// PCM taken byte for byte, and so is every input when the user says so,
// but for a file whose start shows a format korvane does not read, or a
// broken header of one it reads, which is refused (refused_format_in).
// WAV, RF64, AIFF, FLAC and Ogg go through libsndfile (each link of a
// chained Ogg file in turn), MPEG audio through libmpg123 (mpeg_source.h).
//
// A container's length is what its audio really holds, found at the open:
// its header's claim where the data bears it out; where the data stops
// short of it (a recording or a copy cut off) the samples that are there,
// and a warning line says so. The decoder then has to give exactly that
// many samples: one that stops early, or says a frame is broken, fails the
// file with a line naming where, and silence never stands in for audio.
// One input belongs to one thread at a time; inputs share nothing, so
// several threads may each read their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/mpeg_source.h"
#include "audio/resampler.h"
#include "audio/sndfile_view.h"
#include "base/failure.h"
#include "codec/audio_shape.h"
#include "files/file_stream.h"

struct sf_private_tag;
struct SF_INFO;

namespace korvane {

struct sndfile_deleter {
  void operator()(sf_private_tag* file) const;
};

// Opens libsndfile on a descriptor of its own, a duplicate of fd, which it
// closes (sf_open_fd with close_desc SF_TRUE): libsndfile 1.2 closes the
// descriptor it is given when an open fails even when told not to, which
// would close fd under its owner and, once the number is reused, another
// file's. Null when the open fails, as sf_open_fd (sf_strerror(nullptr)
// then says why; errno when there was no descriptor to give).
sf_private_tag* open_sndfile_on(int fd, int mode, ::SF_INFO& info);

// The lowest and highest sample rates a container may have. Below and
// above them a header's rate is taken for what it most likely is, broken,
// and refused: at 7 Hz a few kilobytes of samples would be hours of audio
// at the coding rate.
constexpr std::int32_t lowest_input_rate = 1000;
constexpr std::int32_t highest_input_rate = 768000;

// How a container is decoded.
enum class decoder_kind {
  raw,      // no container: the file's bytes are the coded stream
  sndfile,  // libsndfile, part after part
  mpeg,     // libmpg123
};

// A stretch of a container that libsndfile decodes as a file of its own:
// the whole file, or one link of a chained Ogg file.
struct sndfile_part {
  bool whole_file = true;           // opened on the file's descriptor itself, not on a view of it
  std::int64_t begin = 0;           // a view's first byte in the file
  std::int64_t end = 0;             // just past its last
  std::vector<byte_patch> patches;  // bytes a view shows in place of the file's
  std::int64_t frames = 0;          // samples per channel taken from it
};

struct audio_input {
  std::string path;                                          // as given, for messages
  input_file file;                                           // the file; the decoders read through its descriptor
  audio_shape shape;                                         // what its audio is
  decoder_kind kind = decoder_kind::raw;                     // how it is decoded
  std::vector<sndfile_part> parts;                           // libsndfile: what it decodes, in order
  std::size_t part = 0;                                      // libsndfile: the part in work
  std::int64_t part_done = 0;                                // libsndfile: samples per channel taken from it
  std::unique_ptr<sndfile_view> view;                        // libsndfile: what the part in work is read
                                                             // through when it is a view (its address stays)
  std::unique_ptr<sf_private_tag, sndfile_deleter> decoder;  // libsndfile: the part in work's decoder
  mpeg_source mpeg;                                          // libmpg123's decoder
  resampler to_coding;                                       // source rate to coding rate, when they differ
  std::int64_t position = 0;                                 // bytes of the coded stream given so far
  std::int64_t decoded_frames = 0;                           // source samples per channel taken from the decoder
  std::int64_t coded_samples = 0;                            // 16-bit values of the coded stream made so far
  bool source_ended = false;                                 // the decoder has given its last sample
  std::vector<float> decoded;                                // a piece from the decoder, interleaved
  std::vector<float> resampled;                              // that piece at the coding rate
  std::vector<std::int16_t> pending;                         // coded values made and not given yet
  std::size_t pending_at = 0;                                // the first of them not given
  std::size_t piece_frames = 0;                              // source samples per channel decoded at once
  std::vector<std::string> warnings;                         // lines (no newline) telling what the open found
                                                             // amiss but codes all the same: "input PATH ends
                                                             // early: ..."
};

// Opens path, to be coded with codec (the shape's). take_raw: every file is
// raw PCM (--raw). Refused, with one line in why ("cannot read input PATH:
// why", PATH escaped): what open_input refuses (missing, a directory, not a
// regular file, empty: code is its errno, 0 for empty), a raw input longer
// than 2^31 - 1 frames ("longer than 2147483647 frames (24739011613440
// bytes)"), what refused_format_in names ("an MP4 file (M4A, AAC), which
// korvane does not read (...)", "a WAV file whose header cannot be read (0
// channels)"), a container that its decoder cannot read ("a FLAC file that
// cannot be decoded (REASON)"), one of more than 2 channels, of a rate
// outside lowest_input_rate .. highest_input_rate, with no samples, or a
// chained Ogg file whose links differ in rate or channels. An Ogg file with
// a damaged page among its pages is refused as "cannot decode PATH at T s:
// a damaged page at byte B ...". A container whose data stops short of what
// its header declares opens with what it holds and a line in warnings.
[[nodiscard]] bool open_audio_input(const std::string& path, bool take_raw, const codec_options& codec,
                                    audio_input& input, failure& why);

// Fills dest with the next length bytes of the coded stream (zeros past its
// coded_bytes). Reading a raw input's last byte, or decoding a container's
// last sample, also checks that the file is still as it was opened. False,
// with why, when it cannot: "cannot read input PATH: it shrank from A to B
// bytes during the run" (or the system's word for a read error), or, for a
// decoder that fails or stops before the samples found at the open, "cannot
// decode PATH at T s: why" (T the seconds of audio decoded before it). The
// input is then of no further use.
[[nodiscard]] bool read_coded(audio_input& input, std::uint8_t* dest, std::size_t length, failure& why);

}  // namespace korvane
