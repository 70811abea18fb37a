#include "display_thread.h"

#include <stdio_ext.h>

#include <chrono>
#include <string>
#include <vector>

#include "stop_signals.h"

namespace korvane {

namespace {

// Marks the time a write begins, for the main thread to see a stuck one, and
// its end.
struct writing {
  run_shared& shared;
  explicit writing(run_shared& s) : shared(s) { shared.display_writing_since.store(monotonic_seconds()); }
  ~writing() { shared.display_writing_since.store(0); }
  writing(const writing&) = delete;
  writing& operator=(const writing&) = delete;
};

bool all_finished(const std::vector<file_figures>& figures) {
  for (const file_figures& f : figures)
    if (!is_finished(f)) return false;
  return true;
}

// A line of the run on standard error, after whatever the display has
// pending (on a terminal its erase sequences), so it lands above the next
// block; also once the display's own stream has failed.
void write_line(progress_display& display, const std::string& line) {
  if (!display.stopped && std::fflush(display.out) != 0) display.stopped = true;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void prepare_display(display_thread_state& state, const file_lanes& lanes, int bytes_per_frame) {
  state.display.layout = {bytes_per_frame, total_from::own_start};
  attach_terminal(state.display);
  state.display.names.clear();
  for (int i = 0; i < lanes.count; ++i) state.display.names.push_back(lane_of(lanes, i).file.name);
  state.display.figures.assign(state.display.names.size(), file_figures());
}

void run_display(display_thread_state& state, run_shared& shared, const file_lanes& lanes) {
  take_display_cuts();
  progress_display& display = state.display;
  double next_look = monotonic_seconds();
  std::vector<std::string> lines;
  for (;;) {
    bool urgent = false, done = false, started = false, keep = false;
    {
      std::unique_lock<std::mutex> hold(shared.display_lock);
      const double wait = next_look - monotonic_seconds();
      if (wait > 0)
        shared.display_wake.wait_for(hold, std::chrono::duration<double>(wait),
                                     [&] { return shared.urgent || shared.run_done; });
      urgent = shared.urgent;
      done = shared.run_done;
      started = shared.go.load() && !state.quiet;
      keep = shared.keep_last_block;
      if (shared.changed || urgent) {
        // Copied whole, into room made beforehand: no allocation under the lock.
        for (int i = 0; i < lanes.count; ++i)
          display.figures[static_cast<std::size_t>(i)] = lane_of(lanes, i).file.figures;
        state.pending = true;
      }
      shared.changed = false;
      shared.urgent = false;
      lines.swap(shared.messages);
    }
    // Written outside the lock: a slow terminal holds up this thread alone.
    if (!lines.empty()) {
      writing marked(shared);
      for (const std::string& line : lines) write_line(display, line);
    }
    lines.clear();
    if (done) {
      writing marked(shared);
      if (started) show_progress(display, redraw::always, keep);
      if (!display.stopped && std::fflush(display.out) != 0) display.stopped = true;
      // A write that failed, or was cut once the run stopped, leaves
      // nothing behind for the exit to flush into a stuck stream.
      if (display.stopped) __fpurge(display.out);
      return;
    }
    const double at = monotonic_seconds();
    if (started && state.pending && !all_finished(display.figures)) {
      const std::uint64_t drawn = display.blocks_drawn;
      writing marked(shared);
      show_progress(display, urgent ? redraw::always : redraw::skippable, false, at);
      if (display.blocks_drawn != drawn) state.pending = false;
    }
    next_look = at + look_interval;
    if (state.pending && display.next_draw_at > next_look) next_look = display.next_draw_at;
  }
}

}  // namespace korvane
