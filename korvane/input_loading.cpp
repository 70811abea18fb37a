#include "input_loading.h"

#include <algorithm>

#include "codec_settings.h"
#include "file_store.h"
#include "thread_start.h"

namespace korvane {

namespace {

// The loader's side of a lane at its open: its input, its output's
// temporary file, its two rings. Each failure is said in one line, and the
// relay ends the file once it is loaded: an input that cannot be opened
// leaves its size 0, an output that cannot be made or a first read that
// fails sets open_failed.
void open_lane(file_lane& lane, run_shared& shared) {
  read_ahead& ahead = lane.ahead;
  write_behind& behind = lane.behind;
  failure why;
  if (!open_input(lane.input_arg, settings_frame_bytes, ahead.input, why)) {
    post_lane_message(shared, lane, input_failure_line(lane.input_arg, why.text));
    return;
  }
  lane.size = ahead.input.size;
  if (!create_output(lane.output_name, behind.output, why) ||
      !begin_write_behind(behind, lane.size, settings_frame_bytes, why)) {
    post_lane_message(shared, lane, output_failure_line(lane.output_arg, why.text));
    discard_output(behind.output);
    ahead.input = input_file();
    lane.open_failed = true;
    return;
  }
  if (!begin_read_ahead(ahead, settings_frame_bytes, why)) {
    post_lane_message(shared, lane, input_failure_line(lane.input_arg, why.text));
    discard_output(behind.output);
    lane.open_failed = true;
  }
}

// The loader's side of a lane during the run: what its read-ahead has room
// for. An input that fails has its output removed and fails the lane.
void refill_lane(file_lane& lane, run_shared& shared) {
  failure why;
  bool wake = false;
  if (refill(lane.ahead, wake, why)) {
    if (wake) wake_relay(*lane.relay);
    return;
  }
  drop_kept(lane.behind);
  fail_lane(lane, shared, input_failure_line(lane.input_arg, why.text));
}

void run_loader(input_loaders& loaders, file_lanes& lanes, run_shared& shared) {
  for (int i; !shared.stopping.load() && (i = loaders.next.fetch_add(1)) < lanes.count;) {
    file_lane& lane = lane_of(lanes, i);
    // Said before the file is marked, so that it stands above what its
    // relay says of the file.
    if (lane.refusal.empty()) open_lane(lane, shared);
    lane.loaded.store(true, std::memory_order_release);
    wake_relay(*lane.relay);
  }
  for (int i; (i = next_refill(shared.refills)) >= 0;) {
    if (shared.stopping.load()) continue;
    refill_lane(lane_of(lanes, i), shared);
  }
}

}  // namespace

int start_loading(input_loaders& loaders, file_lanes& lanes, int threads, run_shared& shared, failure& why) {
  const int count = std::max(1, std::min(threads, lanes.count));
  for (int t = 0; t < count; ++t) {
    std::thread loader;
    // Fewer loaders when the system cannot make more: the others take their files.
    if (!start_thread(
            loader, [&loaders, &lanes, &shared] { run_loader(loaders, lanes, shared); }, why))
      break;
    loaders.threads.push_back(std::move(loader));
  }
  return static_cast<int>(loaders.threads.size());
}

void finish_loading(input_loaders& loaders, run_shared& shared) {
  close_refills(shared.refills);
  for (std::thread& t : loaders.threads) t.join();
  loaders.threads.clear();
}

}  // namespace korvane
