#include "relay.h"

#include <new>

#include "base/monotonic_clock.h"
#include "frame_path.h"
#include "relay_intake.h"
#include "start_barrier.h"

namespace korvane {

namespace {

// Starts, in index order, the files still waiting whose input is now
// loaded, and counts those that still wait; hands over the outputs of
// failed files that are now loaded.
void start_loaded_files(relay_thread_state& relay, const relay_context& context) {
  int waiting = 0;
  for (relay_file& file : relay.files) {
    if (file.drop_waits && context.writers && drop_output(*context.writers, lane_of(context, file.index))) {
      file.drop_waits = false;
      --relay.drops_waiting;
    }
    if (file.stage != file_stage::waiting) continue;
    if (lane_of(context, file.index).loaded.load(std::memory_order_acquire))
      start_file(relay, context, file.index);
    else
      ++waiting;
  }
  relay.not_started = waiting;
}

}  // namespace

void prepare_relay(relay_thread_state& relay, int index, int sock, const relay_context& context,
                   int repeats_per_check) {
  relay.index = index;
  relay.sock = sock;
  relay.ports = context.ports;
  relay.mailbox = &context.shared->mailboxes[index];
  relay.files.clear();
  for (int i = index; i < context.num_files; i += context.relays) {
    relay_file file;
    file.index = i;
    // An encode request keeps its header alone (its PCM stays in the
    // read-ahead); a decode request takes the room its packet needs.
    const int window = context.pipeline ? context.window : 1;
    requests_of(file, worker_role::encoder).resize(static_cast<std::size_t>(window));
    for (request_slot& request : requests_of(file, worker_role::encoder)) request.bytes.assign(header_bytes, 0);
    requests_of(file, worker_role::decoder).resize(static_cast<std::size_t>(context.pipeline ? 2 * window : 1));
    relay.files.push_back(std::move(file));
  }
  relay.buffer.assign(max_message_bytes, 0);
  relay.repeats_per_check = repeats_per_check;
  relay.jitter_state = 1 + static_cast<std::uint32_t>(index);
  relay.unfinished = static_cast<int>(relay.files.size());
  relay.poll = poll_budget{context.poll_seconds, 0};
}

namespace {

// Collects the relay's ready messages (taking datagrams from its socket),
// then waits until every relay thread has all of its own (join_start).
// Result: true when the files may start; false when the run stopped first.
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

// The relay's work on its files, until each is finished or failed, or the
// run stops.
void relay_files(relay_thread_state& relay, const relay_context& context) {
  run_shared& shared = *context.shared;
  if (wait_for_start(relay, context)) {
    relay.not_started = static_cast<int>(relay.files.size());  // until the first look says otherwise
    const int look_limit = queued_limit(static_cast<int>(relay.files.size()),
                                        requests_out_for(context.pipeline, context.window), relay.repeats_per_check);
    while (relay.unfinished > 0 && !shared.stopping.load(std::memory_order_relaxed)) {
      // A loader wakes the relay once it has loaded one of its files.
      if (relay.not_started > 0 || relay.drops_waiting > 0) start_loaded_files(relay, context);
      // A loader or a writer wakes it once a waiting file can go on; its
      // files are looked at only then, not at every datagram.
      if (relay.parked_files > 0 && relay.mailbox->woken.exchange(false, std::memory_order_acq_rel))
        resume_parked_files(relay, context);
      const intake taken = take_datagram(relay, context, nullptr);
      if (taken == intake::failed) break;
      // Other work has come to the processors its workers poll on.
      if (taken == intake::taken && relay.poll.seconds > 0 && round_trips_grew(relay.polling, relay.trips.srtt))
        relay.poll.seconds = 0;
      if (monotonic_seconds() < relay.next_retry_check) continue;
      if (relay.mailbox->has_failures.load(std::memory_order_acquire)) handle_mail(relay, context);
      fail_files_of_ended_workers(relay, context);
      // A reply that waits unread is not lost: whatever the socket held at
      // this moment is taken before a request counts as overdue by it, so
      // a relay held up (stopped, or starved of processor time) does not
      // take the replies that came meanwhile for lost ones.
      const double look = monotonic_seconds();
      take_queued(relay, context, look_limit);
      repeat_overdue_requests(relay, context, look);
    }
  }
}

}  // namespace

void run_relay(relay_thread_state& relay, const relay_context& context) {
  try {
    relay_files(relay, context);
  } catch (const std::bad_alloc&) {
    // Its files cannot go on without it: the run stops, and ends as a stopped run does.
    run_out_of_memory(*context.shared, true);
  }
  relay_done(*context.shared);
}

}  // namespace korvane
