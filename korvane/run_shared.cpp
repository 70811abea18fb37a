#include "run_shared.h"

namespace korvane {

bool prepare_shared(run_shared& shared, int relays, failure& error) {
  // The count after the mailboxes: a stop meanwhile wakes no mailbox not made.
  shared.mailboxes = std::make_unique<relay_mailbox[]>(static_cast<std::size_t>(relays));
  shared.relays_running = relays;
  shared.relays = relays;
  for (int t = 0; t < relays; ++t)
    if (!open_mailbox(shared.mailboxes[t], error)) return false;
  return true;
}

relay_mailbox& mailbox_of(run_shared& shared, int i) { return shared.mailboxes[i % shared.relays]; }

void post_line(run_shared& shared, const std::string& line, std::string* reason) {
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    shared.messages.push_back(line + "\n");
    if (reason && reason->empty()) *reason = line;
    shared.urgent = true;
  }
  shared.display_wake.notify_one();
}

void post_message(run_shared& shared, const std::string& line) { post_line(shared, line, nullptr); }

bool stop_run(run_shared& shared, const std::string& line, int status) {
  int none = -1;
  const bool first = shared.stop_status.compare_exchange_strong(none, status);
  if (!line.empty()) post_message(shared, line);
  shared.stopping.store(true);
  // Relays waiting for the start of the files look again, and those waiting
  // for a datagram at once.
  { std::lock_guard<std::mutex> hold(shared.start_lock); }
  shared.start_wake.notify_all();
  for (int t = 0; t < shared.relays; ++t) wake_relay(shared.mailboxes[t]);
  return first;
}

void run_out_of_memory(run_shared& shared, bool stop) {
  shared.out_of_memory.store(true);
  if (!stop) return;
  // An empty line is made without memory.
  if (stop_run(shared, std::string(), 1)) shared.memory_stop.store(true);
}

void relay_done(run_shared& shared) {
  {
    std::lock_guard<std::mutex> hold(shared.end_lock);
    --shared.relays_running;
  }
  shared.end_wake.notify_all();
}

}  // namespace korvane
