// MPEG audio (MP3, MP2, MP1) decoded by libmpg123, as float samples
// (full scale +-1.0), gapless (the encoder's delay and padding that a
// LAME or Xing header tells are dropped), never resampled: the same
// samples libsndfile's MPEG decoder gives, which rests on the same library
// with the same settings. The handle is told to print nothing: a damaged
// frame it steps over is no line on the programs' standard error.
//
// Its length is counted at the open, frame by frame (mpg123_scan), so that
// a file without a header frame, or with one that a cut made wrong, is
// decoded exactly to its end, neither cut short by an estimate nor padded
// to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/failure.h"

struct mpg123_handle_struct;

namespace korvane {

struct mpeg_handle_deleter {
  void operator()(mpg123_handle_struct* handle) const;
};

struct mpeg_source {
  std::unique_ptr<mpg123_handle_struct, mpeg_handle_deleter> handle;  // libmpg123's decoder, reading fd
  std::int32_t rate = 0;                                              // samples per second per channel
  std::int32_t channels = 0;                                          // 1 or 2 (MPEG audio has no more)
  int layer = 3;                                                      // 1, 2 or 3
  std::int64_t declared = -1;  // samples per channel a header frame (Xing, Info, VBRI) tells; -1: none
  std::int64_t frames = 0;     // samples per channel its frames hold, counted
  bool started = false;        // a read has been made (the first may announce the format)
};

// Opens the MPEG audio file open at fd for decoding; libmpg123
// reads and seeks the descriptor itself. False, with why (libmpg123's
// words, or the system's), when it cannot be opened or holds no frame.
[[nodiscard]] bool open_mpeg(int fd, mpeg_source& source, failure& why);

// Decodes up to frames samples per channel into into (interleaved floats,
// room for frames x channels); got is how many came, 0 at the end of the
// stream. False, with why (libmpg123's words; "the stream changes its format"
// for a new rate or channel count), when a frame cannot be decoded.
[[nodiscard]] bool read_mpeg(mpeg_source& source, float* into, std::size_t frames, std::size_t& got, failure& why);

}  // namespace korvane
