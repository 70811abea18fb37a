/*
 * Gathers ready messages per relay thread, then holds the relay threads until all can start
 * together. handle_ready marks a worker in its file's lane and raises the relay's own ready_count;
 * join_start then counts whole relays under start_lock. missing_workers reads the same lane marks
 * to name the silent ones.
 */
#include "start_barrier.h"

namespace korvane {

// Each file has a decoder and an encoder, so 3 files need a count of 6; a relay without files is
// ready at once.
bool all_workers_ready(const relay_thread_state& relay) {
  return relay.ready_count == 2 * static_cast<int>(relay.files.size());
}

bool join_start(const relay_context& context) {
  run_shared& shared = *context.shared;
  std::unique_lock<std::mutex> hold(shared.start_lock);
  if (shared.stopping.load()) return false;
  // Call once per relay: a second call would count as another relay and could start the files
  // early.
  if (++shared.relays_all_ready == context.relays) {
    shared.go.store(true);
    shared.start_wake.notify_all();
  }
  shared.start_wake.wait(hold, [&] { return shared.go.load() || shared.stopping.load(); });
  // A stop wins even when go is already set.
  return shared.go.load() && !shared.stopping.load();
}

bool handle_ready(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data, std::size_t length,
                  int sender_port) {
  ready_view ready;
  if (!parse_ready(data, length, ready)) return false;
  const int id = ready.short_id;
  // Must precede lane_of below, which takes the id from the message.
  if (!owns_file(relay, context, id)) return false;
  if (ready.role != decoder_role && ready.role != encoder_role) return false;
  const worker_role role = ready.role == decoder_role ? worker_role::decoder : worker_role::encoder;
  if (sender_port != worker_port(context.ports, role, id)) return false;
  // A worker announcing itself twice counts once.
  if (lane_of(context, id).ready[static_cast<int>(role)].exchange(1) == 0) ++relay.ready_count;
  return all_workers_ready(relay);
}

std::string missing_workers(const relay_context& context) {
  std::string missing;
  int listed = 0, unlisted = 0;
  // Every decoder first, then every encoder.
  for (const worker_role role : {worker_role::decoder, worker_role::encoder}) {
    for (int id = 0; id < context.num_files; ++id) {
      const file_lane& lane = lane_of(context, id);
      if (lane.ready[static_cast<int>(role)].load() != 0) continue;
      // With 11 missing, eight are named and " and 3 more" follows.
      if (listed == 8) {
        ++unlisted;
        continue;
      }
      missing += std::string(listed ? ", " : "") + worker_program(role) + " " + std::to_string(id) + " (" +
                 lane.file.name + ")";
      ++listed;
    }
  }
  if (unlisted) missing += " and " + std::to_string(unlisted) + " more";
  return missing;
}

}  // namespace korvane
