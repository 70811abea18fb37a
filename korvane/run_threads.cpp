#include "run_threads.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/monotonic_clock.h"
#include "codec/codec_settings.h"
#include "start_barrier.h"
#include "stop_signals.h"
#include "thread_start.h"

namespace korvane {

namespace {

void refuse_thread(run_shared& shared, const char* kind, const failure& why) {
  // A thread whose own record could not be had: the run's memory ran out.
  if (why.code == ENOMEM) run_out_of_memory(shared, false);
  try {
    stop_run(shared, std::string("cannot start a ") + kind + " thread: " + why.text, 1);
  } catch (const std::bad_alloc&) {
    // Not even the line could be made: the run stops all the same.
    run_out_of_memory(shared, true);
  }
}

}  // namespace

void prepare_run_threads(run_threads& threads, relay_context& context, const run_thread_plan& plan) {
  threads.shared = context.shared;
  threads.lanes = context.lanes;
  prepare_display(threads.display, *context.lanes, settings_frame_bytes);
  context.writers = &threads.writers;
  const int relays = context.relays;
  threads.relays.resize(static_cast<std::size_t>(relays));
  for (int t = 0; t < relays; ++t)
    prepare_relay(threads.relays[t], t, (*plan.sockets)[t].fd, context, plan.repeats_per_check);
  // Room for every thread's handle: a thread once made is kept without memory.
  threads.relay_threads.reserve(static_cast<std::size_t>(relays));
  threads.writers.threads.reserve(static_cast<std::size_t>(std::max(1, plan.writers)));
  threads.loaders.threads.reserve(static_cast<std::size_t>(std::max(1, std::min(plan.loaders, context.lanes->count))));
}

void start_run_threads(run_threads& threads, relay_context& context, const run_thread_plan& plan) {
  run_shared& shared = *context.shared;
  file_lanes& lanes = *context.lanes;
  const signals_blocked blocked = block_stop_signals();
  failure why;
  // The loaders last: a run that cannot have a display, a writer or a relay
  // thread stops before any file is opened.
  // After the first kind that gets no thread, no other is made: one line
  // tells why the run stops.
  run_threads* all = &threads;
  threads.display_started = start_thread(
      threads.display_thread,
      [all] {
        try {
          run_display(all->display, *all->shared, *all->lanes);
        } catch (const std::bad_alloc&) {
          // The lines still to come are written by the main thread at the end.
          run_out_of_memory(*all->shared, true);
        }
        std::lock_guard<std::mutex> hold(all->cut_lock);
        all->display_done = true;
      },
      why);
  bool refused = !threads.display_started;
  if (refused) refuse_thread(shared, "display", why);
  if (!refused && start_writers(threads.writers, plan.writers, lanes, shared, why) == 0) {
    refused = true;
    refuse_thread(shared, "writer", why);
  }
  context.ready_deadline = monotonic_seconds() + ready_timeout_seconds;
  const relay_context* running = &context;
  for (relay_thread_state& relay : threads.relays) {
    std::thread made;
    if (refused || !start_thread(
                       made, [&relay, running] { run_relay(relay, *running); }, why)) {
      // Each relay thread owns its files: the run cannot go on without one.
      if (!refused) refuse_thread(shared, "relay", why);
      refused = true;
      for (std::size_t left = threads.relay_threads.size(); left < threads.relays.size(); ++left) relay_done(shared);
      break;
    }
    threads.relay_threads.push_back(std::move(made));
  }
  // The inputs load while the relays take their workers' ready messages;
  // each file starts once its input is in.
  if (!refused && start_loading(threads.loaders, lanes, plan.loaders, shared, why) == 0)
    refuse_thread(shared, "loader", why);
  // Without an end thread the main thread ends the others itself, once it
  // has stopped the workers.
  if (!start_thread(
          threads.end_thread, [all] { end_run_threads(*all); }, why))
    threads.end_thread = std::thread();
}

void end_run_threads(run_threads& threads) {
  run_shared& shared = *threads.shared;
  for (std::thread& t : threads.relay_threads) t.join();
  threads.relay_threads.clear();
  finish_loading(threads.loaders, shared);
  finish_writers(threads.writers);
  {
    std::unique_lock<std::mutex> hold(shared.end_lock);
    shared.end_wake.wait(hold, [&] { return shared.workers_gone; });
  }
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    shared.run_done = true;
    shared.keep_last_block = shared.stopping.load();
  }
  shared.display_wake.notify_one();
  if (threads.display_thread.joinable()) threads.display_thread.join();
  {
    std::lock_guard<std::mutex> hold(shared.end_lock);
    shared.threads_ended = true;
  }
  shared.end_wake.notify_all();
}

void join_run_threads(run_threads& threads) {
  if (threads.end_thread.joinable())
    threads.end_thread.join();
  else
    end_run_threads(threads);
}

void cut_display_write(run_threads& threads) {
  std::lock_guard<std::mutex> hold(threads.cut_lock);
  // A thread that has not said it is done is not joined yet.
  if (threads.display_started && !threads.display_done)
    pthread_kill(threads.display_thread.native_handle(), display_cut_signal);
}

}  // namespace korvane
