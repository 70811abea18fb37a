#include "run_threads.h"

#include "codec_settings.h"
#include "monotonic_clock.h"
#include "start_barrier.h"
#include "stop_signals.h"

void start_run_threads(run_threads& threads, relay_context& context, const run_thread_plan& plan) {
  run_shared& shared = *context.shared;
  file_table& table = *context.table;
  prepare_display(threads.display, table.names, settings_frame_bytes);
  context.writers = &threads.writers;
  const int relays = context.relays;
  threads.relays.resize(static_cast<std::size_t>(relays));
  for (int t = 0; t < relays; ++t)
    prepare_relay(threads.relays[t], t, (*plan.sockets)[t].fd, context, plan.repeats_per_check);
  stop_signals_blocked blocked;
  // The inputs load while the workers start and the relays take their
  // ready messages; each file starts once its input is in.
  start_loading(threads.loaders, table, *plan.inputs, *plan.outputs, *context.refused, plan.loaders, shared);
  display_thread_state* display = &threads.display;
  run_shared* shown = &shared;
  threads.display_thread = std::thread([display, shown] { run_display(*display, *shown); });
  start_writers(threads.writers, plan.writers, table, *plan.outputs, shared);
  context.ready_deadline = monotonic_seconds() + ready_timeout_seconds;
  const relay_context* running = &context;
  for (relay_thread_state& relay : threads.relays)
    threads.relay_threads.emplace_back([&relay, running] { run_relay(relay, *running); });
}

void end_run_threads(run_threads& threads, run_shared& shared) {
  for (std::thread& t : threads.relay_threads) t.join();
  threads.relay_threads.clear();
  finish_loading(threads.loaders, shared);
  finish_writers(threads.writers);
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    shared.run_done = true;
    shared.keep_last_block = shared.stopping.load();
  }
  shared.display_wake.notify_one();
  if (threads.display_thread.joinable()) threads.display_thread.join();
}
