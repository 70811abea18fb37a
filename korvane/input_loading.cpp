#include "input_loading.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "codec/audio_shape.h"
#include "codec/codec_settings.h"
#include "files/file_store.h"
#include "thread_start.h"

namespace korvane {

namespace {

// The loader's side of a lane during the run: what its read-ahead has room
// for, and nothing more of a file that has failed. An input that fails, or
// changes, fails the lane.
void refill_lane(file_lane& lane, run_shared& shared) {
  if (lane.failed.load(std::memory_order_acquire)) lane.ahead.given_up = true;
  failure why;
  bool wake = false;
  if (refill(lane.ahead, wake, why)) {
    if (wake) wake_relay(*lane.relay);
    return;
  }
  if (why.code == ENOMEM) run_out_of_memory(shared, false);
  (void)fail_lane(lane, shared, why.text);
}

// Memory ran out on the way through a lane's open (opening) or a refill:
// what the loader holds of the file is let go (at the open also the output
// it made, its own until the lane is loaded), and the file fails without a
// line of its own (the run's line tells it). Needs no memory.
void fail_lane_for_memory(file_lane& lane, run_shared& shared, bool opening) {
  lane.ahead.given_up = true;
  lane.ahead.input = audio_input();
  if (opening) discard_audio_output(lane.behind.output);
  lane.file.memory_failed = true;
  run_out_of_memory(shared, false);
  (void)fail_lane(lane, shared, std::string());
}

void run_loader(input_loaders& loaders, file_lanes& lanes, run_shared& shared) {
  for (int i; !shared.stopping.load() && (i = loaders.next.fetch_add(1)) < lanes.count;) {
    file_lane& lane = lane_of(lanes, i);
    // A refused pair is loaded already: there is nothing of it to open.
    if (lane.loaded.load(std::memory_order_acquire)) continue;
    // Said before the file is marked, so that it stands above what its
    // relay says of the file.
    try {
      load_lane(lane, shared);
    } catch (const std::bad_alloc&) {
      fail_lane_for_memory(lane, shared, true);
    }
    lane.loaded.store(true, std::memory_order_release);
    wake_relay(*lane.relay);
  }
  for (int i; (i = next_refill(shared.refills)) >= 0;) {
    if (shared.stopping.load()) continue;
    file_lane& lane = lane_of(lanes, i);
    try {
      refill_lane(lane, shared);
    } catch (const std::bad_alloc&) {
      fail_lane_for_memory(lane, shared, false);
    }
  }
}

}  // namespace

void load_lane(file_lane& lane, run_shared& shared) {
  read_ahead& ahead = lane.ahead;
  write_behind& behind = lane.behind;
  failure why;
  // Each failure's line is the file's own; one for want of memory is the run's too.
  const auto tell = [&shared, &lane](const failure& failed, const std::string& line) {
    if (failed.code == ENOMEM) run_out_of_memory(shared, false);
    post_lane_message(shared, lane, line);
  };
  const auto fail = [&shared, &lane](const failure& failed, const std::string& line) {
    if (failed.code == ENOMEM) run_out_of_memory(shared, false);
    (void)fail_lane(lane, shared, line);
  };
  if (!open_audio_input(lane.file.input_arg, lane.file.take_raw, lane.file.codec, ahead.input, why)) {
    // A file that opened but cannot be decoded fails with its one line. One
    // that could not be opened has its line and no input: its relay fails
    // it at its start, telling it again as a frame that cannot be read.
    if (ahead.input.file.size > 0)
      fail(why, why.text);
    else
      tell(why, why.text);
    ahead.input = audio_input();
    return;
  }
  lane.file.shape = ahead.input.shape;
  lane.file.input_bytes = ahead.input.file.size;
  lane.file.warnings = ahead.input.warnings;
  if (lane.tell_warnings)
    for (const std::string& line : lane.file.warnings) post_message(shared, line);
  lane.params = coding_parameters(lane.file.shape);
  // Written in pieces of half a write-behind.
  const audio_output_plan plan =
      output_plan(lane.file, "korvane", static_cast<std::size_t>(write_behind_frames / 2) * frame_bytes(lane.params));
  lane.frames = coded_frame_count(lane.file.shape, output_aligned(plan));
  lane.file.size = display_bytes(lane.file.shape);
  const std::int32_t frame = frame_bytes(lane.params);
  const std::int32_t packet_room = lane.file.format == output_format::opus ? lane.params.max_packet_size : 0;
  if (!create_audio_output(lane.file.output_name, plan, behind.output, why)) {
    fail(why, why.text);
    ahead.input = audio_input();
    return;
  }
  if (!begin_write_behind(behind, lane.frames, frame, packet_room, why)) {
    fail(why, output_failure_line(lane.file.output_arg, why.text));
    discard_audio_output(behind.output);
    ahead.input = audio_input();
    return;
  }
  if (!begin_read_ahead(ahead, frame, lane.frames, why)) {
    fail(why, why.text);
    discard_audio_output(behind.output);
    ahead.input = audio_input();
  }
}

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
