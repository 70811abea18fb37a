#include "display_thread.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

bool all_finished(const file_table& table) {
  for (const fileinfo& info : table.file_info)
    if (!is_stamped(info.end_time)) return false;
  return true;
}

// Copies the shared figures into the mirror. Called under display_lock.
void copy_figures(display_thread_state& state, const run_shared& shared) {
  file_table& mirror = state.mirror;
  for (int i = 0; i < mirror.num_files; ++i) {
    const shown_file& shown = shared.shown[i];
    fileinfo& info = mirror.file_info[i];
    // A file that waits for its input shows 0 %: any size will do for that.
    info.filesize = shown.filesize < 0 ? 1 : shown.filesize;
    mirror.chunk[i] = shown.chunk;
    info.enc_sec = shown.enc_sec;
    info.dec_sec = shown.dec_sec;
    info.start_time = shown.start_time;
    info.end_time = shown.end_time;
    info.failed = shown.failed;
  }
}

}  // namespace

void prepare_display(display_thread_state& state, const file_table& table, int bytes_per_frame) {
  state.display.layout = {bytes_per_frame, total_from::own_start};
  attach_terminal(state.display);
  state.mirror = make_file_table(table.num_files);
  for (int i = 0; i < table.num_files; ++i) {
    state.mirror.file_info[i].name = table.file_info[i].name;
    state.mirror.file_info[i].filesize = 1;  // until the file has started
  }
}

void run_display(display_thread_state& state, run_shared& shared) {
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
      started = shared.files_started;
      keep = shared.keep_last_block;
      if (shared.changed || urgent) {
        copy_figures(state, shared);
        state.pending = true;
      }
      shared.changed = false;
      shared.urgent = false;
      lines.swap(shared.messages);
    }
    // Written outside the lock: a slow terminal holds up this thread alone.
    for (const std::string& line : lines) show_message(display, line);
    lines.clear();
    if (done) {
      if (started) show_progress(display, state.mirror, redraw::always, keep);
      std::fflush(display.out);
      return;
    }
    const double at = monotonic_seconds();
    if (started && state.pending && !all_finished(state.mirror)) {
      const std::uint64_t drawn = display.blocks_drawn;
      show_progress(display, state.mirror, urgent ? redraw::always : redraw::skippable, false, at);
      if (display.blocks_drawn != drawn) state.pending = false;
    }
    next_look = at + look_interval;
    if (state.pending && display.next_draw_at > next_look) next_look = display.next_draw_at;
  }
}
