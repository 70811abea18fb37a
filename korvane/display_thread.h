// The coordinator's live display, drawn on a thread of its own. The relay
// threads and the writers only copy each file's figures into the shared
// ones; this thread looks at them every look_interval (at once when a file
// has ended or a line waits), formats and writes the block, and keeps the
// display's rate bound.
// A slow terminal slows the display alone: no relay ever waits for it.
//
// Lines posted by any thread are written on standard error, above the next
// block: the block's pending bytes are flushed first, so on a terminal they
// stay in order with it. The block in
// which every file is finished is drawn once, last of all, when the main
// thread says the run is done; so every line of the run lands above it.
#pragma once

#include <string>
#include <vector>

#include "file_lane.h"
#include "run_shared.h"
#include "terminal/file_figures.h"
#include "terminal/progress.h"

namespace korvane {

// Seconds between two looks at the figures when nothing wakes the thread.
constexpr double look_interval = 0.01;

// Everything the display thread owns.
struct display_thread_state {
  progress_display display;  // the display and its stream; its names are the run's files', its figures theirs as
                             // last copied in
  bool pending = false;      // figures changed that no block has shown yet
  bool quiet = false;        // -q: no block is drawn, lines are still written
};

// Sets the display up for the files of lanes (their names copied) with
// bytes_per_frame bytes to a frame.
void prepare_display(display_thread_state& state, const file_lanes& lanes, int bytes_per_frame);

// The thread's whole life: blocks until shared.run_done, then the last block
// (if the files had started), a flush, and the end. The lanes' figures
// (their records') are copied under shared.display_lock.
void run_display(display_thread_state& state, run_shared& shared, const file_lanes& lanes);

}  // namespace korvane
