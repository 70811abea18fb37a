// An input file as the coded stream its audio makes (audio_shape.h), read in
// pieces, front to back, so that memory does not grow with the file.
//
// What the file is, its content tells: a file that starts with a
// container's whole header (input_format.h) is decoded by libsndfile (WAV,
// RF64, AIFF, FLAC, Ogg Vorbis, Ogg Opus, MP3, ...) and, unless Opus codes
// its rate, resampled to 48 kHz (resampler.h); a file whose start shows a
// format korvane does not read, or a broken header of one it reads, is
// refused (refused_format_in); anything else is raw PCM taken byte for byte,
// as it always was, and so is every input when the user says so. One input
// belongs to one thread at a time; inputs share nothing, so several threads
// may each read their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_shape.h"
#include "failure.h"
#include "file_stream.h"
#include "resampler.h"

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

struct audio_input {
  std::string path;                                          // as given, for messages
  input_file file;                                           // the file; libsndfile reads through its descriptor
  audio_shape shape;                                         // what its audio is
  std::unique_ptr<sf_private_tag, sndfile_deleter> decoder;  // a container's decoder; null for raw input
  resampler to_coding;                                       // source rate to coding rate, when they differ
  std::int64_t position = 0;                                 // bytes of the coded stream given so far
  std::int64_t decoded_frames = 0;                           // source samples per channel taken from the decoder
  std::int64_t coded_samples = 0;                            // 16-bit values of the coded stream made so far
  bool source_ended = false;                                 // the decoder has given its last sample
  std::vector<float> decoded;                                // a piece from the decoder, interleaved
  std::vector<float> resampled;                              // that piece at the coding rate
  std::vector<std::int16_t> pending;                         // coded values made and not given yet
  std::size_t pending_at = 0;                                // the first of them not given
};

// Opens path, to be coded with codec (the shape's). take_raw: every file is
// raw PCM (--raw). Refused, with one
// line in why ("cannot read input PATH: why", PATH escaped): what open_input
// refuses (missing, a directory, not a regular file, empty: code is its
// errno, 0 for empty), a raw input longer than 2^31 - 1 frames
// ("longer than 2147483647 frames (24739011613440 bytes)"), what
// refused_format_in names ("an MP4 file (M4A, AAC), which korvane does not
// read (...)", "a WAV file whose header cannot be read (0 channels)"; code
// 0), a container that libsndfile cannot read ("a FLAC file that cannot be
// decoded (REASON)"), one of more than 2 channels or with no samples.
[[nodiscard]] bool open_audio_input(const std::string& path, bool take_raw, const codec_options& codec,
                                    audio_input& input, failure& why);

// Fills dest with the next length bytes of the coded stream (zeros past its
// coded_bytes). Reading a raw input's last byte, or decoding a container's
// last sample, also checks that the file is still as it was opened. False,
// with why ("cannot read input PATH: it shrank from A to B bytes during the
// run", the system's word for a read error, libsndfile's for a decode
// error), when it cannot; the input is then of no further use.
[[nodiscard]] bool read_coded(audio_input& input, std::uint8_t* dest, std::size_t length, failure& why);

}  // namespace korvane
