/*
 * Keeps a relay thread's books on its own files: which it owns, which request slot a frame uses,
 * and how a failed file is closed. Files are dealt out by index modulo the number of relays.
 * Failures found by the relay, by another thread through the mailbox, or by a worker's end all
 * meet in end_failed_file, which does not check the stage and so must run once for a file.
 */
#include "relay_state.h"

namespace korvane {

relay_file& file_of(relay_thread_state& relay, const relay_context& context, int i) {
  // With 3 relays, relay 1 holds files 1, 4 and 7, and file 7 is at 7 / 3 = 2. The index must be
  // one owns_file accepts: file 6 would land on the same entry.
  return relay.files[static_cast<std::size_t>(i / context.relays)];
}

bool owns_file(const relay_thread_state& relay, const relay_context& context, int i) {
  return i >= 0 && i < context.num_files && i % context.relays == relay.index;
}

std::vector<request_slot>& requests_of(relay_file& file, worker_role role) {
  return file.requests[static_cast<int>(role)];
}

request_slot& request_of(relay_file& file, worker_role role, std::int32_t k) {
  std::vector<request_slot>& slots = requests_of(file, role);
  // Frames a whole vector apart share a slot: with 4 slots, frame 9 reuses that of frame 5.
  return slots[static_cast<std::size_t>(k) % slots.size()];
}

void show_figures(relay_thread_state& relay, const relay_context& context, int i) {
  publish_figures(*context.shared, lane_of(context, i), file_of(relay, context, i).figures);
}

void fail_file(relay_thread_state& relay, const relay_context& context, int i, const std::string& why) {
  file_lane& lane = lane_of(context, i);
  (void)fail_lane(lane, *context.shared, lane_label(lane) + ": " + why);
  end_failed_file(relay, context, i);
}

void end_failed_file(relay_thread_state& relay, const relay_context& context, int i) {
  relay_file& file = file_of(relay, context, i);
  file_lane& lane = lane_of(context, i);
  file_figures& figures = file.figures;
  file.stage = file_stage::failed;
  for (std::vector<request_slot>& slots : file.requests)
    for (request_slot& request : slots) request.out = request.waiting = false;
  figures.failed = true;
  const timeval t = monotonic_stamp();
  if (!is_stamped(figures.start_time)) figures.start_time = t;
  figures.end_time = t;
  // A file that fails before its input is in has no size yet: its loader
  // may still be writing it.
  if (figures.size < 0 && lane.loaded.load(std::memory_order_acquire)) figures.size = lane.file.size;
  ++context.shared->failed_files;
  // relay_files runs while this is above zero, so counting a file off twice would end the thread
  // early.
  --relay.unfinished;
  publish_end(*context.shared, lane, figures);
  // A loader may still be making the temporary file: a writer removing it
  // now could close a descriptor being opened, or another file's. So it is
  // handed over once the file is loaded.
  if (context.writers && !drop_output(*context.writers, lane)) {
    file.drop_waits = true;
    ++relay.drops_waiting;
  }
}

void handle_mail(relay_thread_state& relay, const relay_context& context) {
  // take_mail clears the flag before the lanes are looked at, so a failure told during the loop
  // brings another look.
  if (!take_mail(*relay.mailbox)) return;
  for (relay_file& file : relay.files) {
    if (file.stage == file_stage::finished || file.stage == file_stage::failed) continue;
    const file_lane& lane = lane_of(context, file.index);
    if (lane.loaded.load(std::memory_order_acquire) && lane.failed.load(std::memory_order_acquire))
      end_failed_file(relay, context, file.index);
  }
}

void fail_files_of_ended_workers(relay_thread_state& relay, const relay_context& context) {
  run_shared& shared = *context.shared;
  const int ended = shared.workers_ended.load(std::memory_order_acquire);
  if (ended == relay.workers_ended_seen) return;
  relay.workers_ended_seen = ended;
  for (relay_file& file : relay.files) {
    file_lane& lane = lane_of(context, file.index);
    for (const worker_role role : {worker_role::decoder, worker_role::encoder}) {
      const int wstatus = lane.ended_status[static_cast<int>(role)].load(std::memory_order_acquire);
      if (wstatus < 0) continue;
      // An ended worker counts as ready, so that the start does not wait for it; the exchange
      // keeps one that had announced itself from being counted twice.
      if (lane.ready[static_cast<int>(role)].exchange(1) == 0) ++relay.ready_count;
      // When both workers have ended, the decoder's turn fails the file and the encoder's stops
      // here.
      if (file.stage == file_stage::finished || file.stage == file_stage::failed) continue;
      // Told whether or not the lane has failed meanwhile.
      post_lane_message(shared, lane,
                        std::string("worker ") + worker_program(role) + " " + std::to_string(file.index) + " (" +
                            lane.file.name + ") " + describe_end(wstatus) + " before its file was done");
      (void)fail_lane(lane, shared, std::string());
      end_failed_file(relay, context, file.index);
    }
  }
}

}  // namespace korvane
