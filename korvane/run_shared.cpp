#include "run_shared.h"

namespace korvane {

bool prepare_shared(run_shared& shared, int number, int relays, failure& error) {
  shared.figures.assign(static_cast<std::size_t>(number), file_figures());
  shared.reasons.assign(static_cast<std::size_t>(number), std::string());
  shared.loaded = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(number));
  for (int i = 0; i < number; ++i) shared.loaded[i].store(false);
  shared.ahead = std::make_unique<read_ahead[]>(static_cast<std::size_t>(number));
  shared.behind = std::make_unique<write_behind[]>(static_cast<std::size_t>(number));
  shared.process_ready = std::make_unique<std::atomic<std::int32_t>[]>(2 * static_cast<std::size_t>(number));
  for (int slot = 0; slot < 2 * number; ++slot) shared.process_ready[slot].store(0);
  shared.ended_status = std::make_unique<std::atomic<int>[]>(2 * static_cast<std::size_t>(number));
  for (int slot = 0; slot < 2 * number; ++slot) shared.ended_status[slot].store(-1);
  shared.relays_running = relays;
  shared.relays = relays;
  shared.mailboxes = std::make_unique<relay_mailbox[]>(static_cast<std::size_t>(relays));
  for (int t = 0; t < relays; ++t)
    if (!open_mailbox(shared.mailboxes[t], error)) return false;
  return true;
}

void wake_relay_of(run_shared& shared, int i) { wake_relay(shared.mailboxes[i % shared.relays]); }

void ask_relay_to_fail(run_shared& shared, int i, const std::string& why) {
  ask_to_fail(shared.mailboxes[i % shared.relays], i, false, why);
}

void ask_relay_to_fail_told(run_shared& shared, int i) { ask_to_fail(shared.mailboxes[i % shared.relays], i, true, ""); }

void publish_figures(run_shared& shared, int i, const file_figures& figures) {
  std::lock_guard<std::mutex> hold(shared.display_lock);
  shared.figures[i] = figures;
  shared.changed = true;
}

void publish_end(run_shared& shared, int i, const file_figures& figures) {
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    shared.figures[i] = figures;
    shared.changed = true;
    shared.urgent = true;
  }
  shared.display_wake.notify_one();
}

namespace {

// Posts line; when file >= 0 it is that file's reason too, unless it has one.
void post(run_shared& shared, int file, const std::string& line) {
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    shared.messages.push_back(line + "\n");
    if (file >= 0 && shared.reasons[file].empty()) shared.reasons[file] = line;
    shared.urgent = true;
  }
  shared.display_wake.notify_one();
}

}  // namespace

void post_message(run_shared& shared, const std::string& line) { post(shared, -1, line); }

void post_file_message(run_shared& shared, int i, const std::string& line) { post(shared, i, line); }

void stop_run(run_shared& shared, const std::string& line, int status) {
  int none = -1;
  shared.stop_status.compare_exchange_strong(none, status);
  post_message(shared, line);
  shared.stopping.store(true);
  // Relays waiting for the start of the files look again, and those waiting
  // for a datagram at once.
  { std::lock_guard<std::mutex> hold(shared.start_lock); }
  shared.start_wake.notify_all();
  for (int t = 0; t < shared.relays; ++t) wake_relay(shared.mailboxes[t]);
}

void worker_ended(run_shared& shared, int slot, int wstatus) {
  shared.ended_status[slot].store(wstatus, std::memory_order_release);
  shared.workers_ended.fetch_add(1, std::memory_order_release);
}

void relay_done(run_shared& shared) {
  {
    std::lock_guard<std::mutex> hold(shared.end_lock);
    --shared.relays_running;
  }
  shared.end_wake.notify_all();
}

}  // namespace korvane
