#include "file_lane.h"

#include "run_shared.h"

namespace korvane {

void make_lanes(file_lanes& lanes, int count) {
  lanes.lanes = std::make_unique<file_lane[]>(static_cast<std::size_t>(count));
  lanes.count = count;
  for (int i = 0; i < count; ++i) lane_of(lanes, i).index = i;
}

std::string lane_label(const file_lane& lane) {
  return "file " + std::to_string(lane.index) + " (" + lane.file.name + ")";
}

namespace {

// The failure is on the lane before the relay is told to look.
void tell_relay(file_lane& lane) {
  lane.relay->has_failures.store(true, std::memory_order_release);
  wake_relay(*lane.relay);
}

}  // namespace

bool fail_lane(file_lane& lane, run_shared& shared, const std::string& line) {
  if (lane.failed.exchange(true)) return false;
  // Posted before the relay is woken, so that it stands above what the
  // display shows of the file's end.
  if (!line.empty()) post_lane_message(shared, lane, line);
  tell_relay(lane);
  return true;
}

void publish_figures(run_shared& shared, file_lane& lane, const file_figures& figures) {
  std::lock_guard<std::mutex> hold(shared.display_lock);
  lane.file.figures = figures;
  shared.changed = true;
}

void publish_end(run_shared& shared, file_lane& lane, const file_figures& figures) {
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    lane.file.figures = figures;
    shared.changed = true;
    shared.urgent = true;
  }
  shared.display_wake.notify_one();
}

void lane_worker_ended(run_shared& shared, file_lane& lane, worker_role role, int wstatus) {
  lane.ended_status[static_cast<int>(role)].store(wstatus, std::memory_order_release);
  shared.workers_ended.fetch_add(1, std::memory_order_release);
}

namespace {

// Empties buffer and gives its memory back.
template <typename buffer_type>
void free_buffer(buffer_type& buffer) {
  buffer_type().swap(buffer);
}

}  // namespace

void let_go_of_buffers(file_lane& lane) {
  lane.ahead.input = audio_input();
  free_buffer(lane.ahead.ring);
  free_buffer(lane.behind.ring);
  free_buffer(lane.behind.packets);
  free_buffer(lane.behind.packet_sizes);
  release_audio_output(lane.behind.output);
}

void post_lane_message(run_shared& shared, file_lane& lane, const std::string& line) {
  post_line(shared, line, &lane.file.reason);
}

}  // namespace korvane
