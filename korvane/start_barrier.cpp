#include "start_barrier.h"

#include "base/monotonic_clock.h"
#include "relay_intake.h"

namespace korvane {

namespace {

bool all_workers_ready(const relay_thread_state& relay) {
  return relay.ready_count == 2 * static_cast<int>(relay.files.size());
}

// Says that the relay has all its workers, then waits for every other relay
// thread. Result: as for wait_for_start.
bool join_start(const relay_context& context) {
  run_shared& shared = *context.shared;
  std::unique_lock<std::mutex> hold(shared.start_lock);
  if (shared.stopping.load()) return false;
  if (++shared.relays_all_ready == context.relays) {
    shared.go = true;
    {
      std::lock_guard<std::mutex> display(shared.display_lock);
      shared.files_started = true;
    }
    shared.start_wake.notify_all();
  }
  shared.start_wake.wait(hold, [&] { return shared.go || shared.stopping.load(); });
  return shared.go && !shared.stopping.load();
}

}  // namespace

bool handle_ready(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data, std::size_t length,
                  int sender_port) {
  ready_view ready;
  if (!parse_ready(data, length, ready)) return false;
  const int id = ready.short_id;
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

bool wait_for_start(relay_thread_state& relay, const relay_context& context) {
  run_shared& shared = *context.shared;
  bool all_ready = all_workers_ready(relay);
  while (!all_ready && !shared.stopping.load()) {
    const intake got = take_datagram(relay, context, &all_ready);
    if (got == intake::failed) return false;
    fail_files_of_ended_workers(relay, context);
    all_ready = all_ready || all_workers_ready(relay);
    // Judged only when the socket had nothing more: a coordinator that was
    // held up (stopped, or starved of processor time) past the deadline
    // first takes the ready messages that came meanwhile. The socket is
    // looked at once more after the deadline is seen to have passed: the
    // "nothing" above may be older than the hold-up (a wake-up just before
    // it), and what came during it is on time.
    // Told once for the run, by the first relay thread past the deadline.
    if (!all_ready && got == intake::nothing && monotonic_seconds() >= context.ready_deadline) {
      const intake again = take_datagram(relay, context, &all_ready, false);
      if (again == intake::failed) return false;
      if (again == intake::taken) continue;
    }
    if (!all_ready && got == intake::nothing && monotonic_seconds() >= context.ready_deadline &&
        !shared.deadline_told.exchange(true))
      stop_run(shared,
               "workers did not announce themselves within " + std::to_string(ready_timeout_seconds) +
                   " s: " + missing_workers(context),
               1);
  }
  return join_start(context);
}

}  // namespace korvane
