// The coordinator's threads of a run, and the order they end in. The display
// thread, the writers, the relay threads, the loaders and the end thread
// start together, with the stop signals blocked: the main thread alone takes
// them, and it watches for them until every other thread has ended. The end
// thread ends the others in the order of what each waits for, each told to
// end before it is joined, so that no join waits on a thread that nothing
// will end:
//   1. the relay threads, once each of their files is finished or failed, or
//      the run stops (stop_run wakes every relay at once); the main thread
//      then stops the workers, whatever the display does;
//   2. the loaders, which wait on no other thread: they open no file once the
//      run stops, finish the read in hand, and leave once no relay is left
//      to ask for a refill;
//   3. the writers, closed once no relay is left to hand them a file: they
//      write what they were handed (of a stopped run only the finished
//      files), then end, and the temporary files not renamed are removed;
//   4. the display thread, told that the run is done once the workers are
//      gone and their lines posted: it draws the last block below every line
//      of the run, then ends. A write of it that is stuck once the run stops
//      is cut by the main thread (display_cut_signal).
// Where the system cannot make as many threads as planned, a kind gets
// fewer (at least one); where it cannot make one of a kind, the run stops
// with one line and status 1. Memory that runs out on a relay, a writer or
// the display thread stops the run (run_out_of_memory); a loader fails the
// file it was opening or refilling instead.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display_thread.h"
#include "input_loading.h"
#include "output_writers.h"
#include "relay.h"
#include "run_shared.h"
#include "wire/udp.h"

namespace korvane {

// Every thread of a run, and what each owns.
struct run_threads {
  input_loaders loaders;                   // the loading threads
  display_thread_state display;            // what the display thread owns
  std::thread display_thread;              // draws the display
  bool display_started = false;            // the display thread was made
  std::mutex cut_lock;                     // guards display_done: no cut reaches a joined thread
  bool display_done = false;               // set by the display thread as it ends; read by cut_display_write
  output_writers writers;                  // the writer threads and the files handed to them
  std::vector<relay_thread_state> relays;  // what each relay thread owns, by index
  std::vector<std::thread> relay_threads;  // the relay threads that were made, by index
  std::thread end_thread;                  // ends the others (end_run_threads); none when it could not be made
  run_shared* shared = nullptr;            // the run's shared state
  file_lanes* lanes = nullptr;             // the run's files
};

// How many of each, and what they work on.
struct run_thread_plan {
  int loaders = 1;                                  // loading threads (>= 1)
  int writers = 1;                                  // writer threads (>= 1)
  int repeats_per_check = 1;                        // requests a relay may send again at one look
  const std::vector<fd_holder>* sockets = nullptr;  // the relay group, one socket per relay thread
};

// Makes what the run's threads will own, before any of them starts: the
// display's names and figures, each relay thread's files, room for every
// thread's handle; sets context's writers. Memory that runs out here throws std::bad_alloc, with no thread
// started.
void prepare_run_threads(run_threads& threads, relay_context& context, const run_thread_plan& plan);

// Starts the run's threads, prepared by prepare_run_threads, for context
// (whose ready deadline counts from here): the display, the writers, one
// relay thread per socket, the loaders and the end thread. A kind of which
// not one thread can be made, or a relay thread that cannot be, stops the
// run (status 1) with the one line "cannot start a KIND thread: why", and no
// later kind is made. Throws nothing.
void start_run_threads(run_threads& threads, relay_context& context, const run_thread_plan& plan);

// Ends the run's threads in the order above, on the end thread (or on the
// caller's, when the end thread could not be made): once the relays are done
// (run_shared::relays_running is 0), and, for the display, once the main
// thread has set workers_gone. Sets threads_ended when every thread but the
// end thread is joined.
void end_run_threads(run_threads& threads);

// The main thread's side of the end: joins the end thread once threads_ended
// is set, or runs end_run_threads itself when there is no end thread.
void join_run_threads(run_threads& threads);

// Cuts the display thread's write (display_cut_signal), for a stopped run
// whose display is stuck.
void cut_display_write(run_threads& threads);

}  // namespace korvane
