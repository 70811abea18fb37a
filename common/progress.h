// The live progress display: one line per file with a 20-cell bar, the share of
// the file's bytes done, encode and decode seconds and, once finished, the total.
// While any file is unfinished the block ends with one cursor-up and one
// erase-line sequence per file, so the next block is drawn in its place.
//
// A redraw formats only the lines whose figures changed and hands the whole
// block to stdio in one write. Skippable redraws are also held to an output
// rate: a block of B bytes is drawn at most once every B / max_bytes_per_second
// seconds, so a large run does not spend its time drawing.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_table.h"
#include "monotonic_clock.h"

// Where a finished file's total seconds count from.
enum class total_from {
  own_start,   // the file's own start_time (coordinator)
  first_start  // file 0's start_time, so totals add up over the run (baseline)
};

struct progress_layout {
  int bytes_per_frame;  // bytes of one frame: channels x frame_size x 2
  total_from start;     // origin of the total seconds
};

// The figures a line was last formatted from.
struct line_figures {
  bool formatted = false;  // false until the line has been formatted once
  std::int32_t chunk = 0;
  float enc_sec = 0, dec_sec = 0;
  timeval end_time{}, origin{};
};

enum class redraw {
  skippable,  // may be left out to keep the output rate
  always      // a file's end, the last block: always drawn
};

// Output rate that skippable redraws keep to, in bytes per second.
constexpr double default_display_rate = 1000000;

struct progress_display {
  progress_layout layout{11520, total_from::own_start};  // frame bytes and origin of totals
  std::FILE* out = stdout;                                // where blocks go
  double max_bytes_per_second = default_display_rate;     // rate bound for skippable redraws; 0: none
  std::vector<std::string> lines;                         // each file's last formatted line, with its newline
  std::vector<line_figures> figures;                      // what each line was formatted from
  std::string block;                                      // the last block handed to stdio
  double next_draw_at = 0;  // monotonic seconds before which a skippable redraw is left out
  std::uint64_t blocks_drawn = 0;    // blocks handed to stdio
  std::uint64_t blocks_skipped = 0;  // skippable redraws left out
};

// Draws the block for the whole table (unless kind is skippable and the rate
// bound says no). With keep_block the erase sequences are left out even while
// files are unfinished: for a run that stops early, whose last block must stay
// on the screen. Nothing is flushed; write errors are ignored. Once the lines
// have grown to their length no redraw allocates.
void show_progress(progress_display& display, const file_table& table, redraw kind = redraw::always,
                   bool keep_block = false, double now = monotonic_seconds());
