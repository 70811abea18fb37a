// The coordinator's threads of a run, and the order they end in. The loaders,
// the display thread, the writers and the relay threads start together, with
// the stop signals blocked: the main thread alone takes them. They end in the
// order of what each waits for, each told to end before it is joined, so that
// no join waits on a thread that nothing will end:
//   1. the relay threads, once each of their files is finished or failed, or
//      the run stops (stop_run wakes every relay at once);
//   2. the loaders, which wait on no other thread: they open no file once the
//      run stops, finish the read in hand, and leave once no relay is left
//      to ask for a refill;
//   3. the writers, closed once no relay is left to hand them a file: they
//      write what they were handed (of a stopped run only the finished
//      files), then end, and the temporary files not renamed are removed;
//   4. the display thread, told that the run is done: it draws the last block
//      below every line of the run, then ends.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "display_thread.h"
#include "input_loading.h"
#include "output_writers.h"
#include "relay.h"
#include "run_shared.h"
#include "udp.h"

// Every thread of a run, and what each owns.
struct run_threads {
  input_loaders loaders;                   // the loading threads
  display_thread_state display;            // what the display thread owns
  std::thread display_thread;              // draws the display
  output_writers writers;                  // the writer threads and the files handed to them
  std::vector<relay_thread_state> relays;  // what each relay thread owns, by index
  std::vector<std::thread> relay_threads;  // the relay threads, by index
};

// How many of each, and what they work on.
struct run_thread_plan {
  int loaders = 1;            // loading threads (>= 1)
  int writers = 1;            // writer threads (>= 1)
  int repeats_per_check = 1;  // requests a relay may send again at one look
  const std::vector<std::string>* inputs = nullptr;   // input arguments, for the loaders
  const std::vector<std::string>* outputs = nullptr;  // output arguments, for the writers' messages
  const std::vector<fd_holder>* sockets = nullptr;    // the relay group, one socket per relay thread
};

// Starts the run's threads for context (whose writers it sets, and whose
// ready deadline counts from here): the loaders first, then the display, the
// writers and one relay thread per socket.
void start_run_threads(run_threads& threads, relay_context& context, const run_thread_plan& plan);

// Ends the run's threads in the order above, once the relays have said they
// are done (run_shared::relays_running is 0) or are about to; keep_last_block
// as the run stopped or not. Every thread is joined when it returns.
void end_run_threads(run_threads& threads, run_shared& shared);
