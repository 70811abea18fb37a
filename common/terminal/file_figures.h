// A file's figures: how far it has come, what its encoding and decoding took,
// when it started and ended. Its line of the progress display is drawn from
// them and its name alone. One value, kept by whoever runs the file and
// copied whole to whoever shows it.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "base/time_stamp.h"

namespace korvane {

struct file_figures {
  std::int64_t size = -1;         // input bytes; 0 when nothing was loaded; -1 while not known yet
  std::int32_t frames_done = 0;   // frames through encoding and decoding
  float enc_sec = 0;              // seconds credited to encoding
  float dec_sec = 0;              // seconds credited to decoding
  timeval start_time{};           // its first frame taken for encoding; zero until then
  timeval end_time{};             // zero until it is finished: its output written, or it failed
  bool failed = false;            // with end_time: it failed and wrote no output
  std::int64_t packet_bytes = 0;  // bytes of the Opus packets its encoder has given so far
};

bool operator==(const file_figures& a, const file_figures& b);
inline bool operator!=(const file_figures& a, const file_figures& b) { return !(a == b); }

// True once the file is finished, written or failed.
inline bool is_finished(const file_figures& f) { return is_stamped(f.end_time); }

}  // namespace korvane
