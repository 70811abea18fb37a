// What the coordinator's threads share across the run, all in this one
// place: the display's side (the lines waiting for it), the start of the
// files, the relays' mailboxes, the loaders' refill queue, the failed-file
// count and the run's end. What belongs to one file is on its lane
// (file_lane.h); each relay thread owns its files' frames, replies, repeats
// and time figures outright.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/failure.h"
#include "read_ahead.h"
#include "relay_mailbox.h"

namespace korvane {

struct run_shared {
  // The display's side, guarded by display_lock (so are the lanes' figures
  // and reasons, in their records). Nobody holds it across a system call: a
  // relay or a writer only copies figures in, the display only copies them
  // out.
  std::mutex display_lock;
  std::condition_variable display_wake;  // the display thread waits here
  std::vector<std::string> messages;     // lines to write above the next block (with their newline);
                                         // any thread appends, the display thread takes them
  bool changed = false;                  // figures changed since the display last looked
  bool urgent = false;                   // a file ended or a line waits: the next block is drawn at once
  bool run_done = false;                 // set by the main thread last of all: draw the last block, end
  bool keep_last_block = false;          // with run_done: the run was stopped, the last block stays

  // The start of the files, guarded by start_lock.
  std::mutex start_lock;
  std::condition_variable start_wake;  // relay threads wait here for go
  int relays_all_ready = 0;            // relay threads whose workers have all announced themselves
  std::atomic<bool> go{false};         // every worker has announced itself: the files start. Set once, under
                                       // start_lock, by the last relay thread to join the start; read by
                                       // the relays under it, and by the display, which draws blocks from
                                       // then on, without it

  refill_queue refills;  // files whose read-ahead has room: relays add, loaders take

  // Workers that ended before the run was done (each on its file's lane):
  // grows with release by the main thread once a lane's status is set.
  std::atomic<int> workers_ended{0};

  // One mailbox per relay thread (relay_mailbox.h), file i's at i % relays:
  // how loaders, writers and a stop wake a relay.
  std::unique_ptr<relay_mailbox[]> mailboxes;
  int relays = 0;  // relay threads, fixed by prepare_shared

  std::atomic<bool> stopping{false};       // the run ends early: set by stop_run, never cleared
  std::atomic<bool> deadline_told{false};  // the start-up deadline's line is posted: by the first relay past it
  std::atomic<int> stop_status{-1};        // the status the first stop_run gave; -1 before
  std::atomic<bool> out_of_memory{false};  // memory ran out somewhere in the run (run_out_of_memory): set by any
                                           // thread, never cleared; read by the main thread at the run's end
  std::atomic<bool> memory_stop{false};    // the run's first stop was for memory: set by run_out_of_memory
  std::atomic<int> failed_files{0};        // files failed so far: relay and writer threads add

  // When the display thread began the write it is in (monotonic seconds),
  // 0 between writes: the display thread sets it, the main thread looks
  // whether a write is stuck once the run stops.
  std::atomic<double> display_writing_since{0};

  // The run's end, guarded by end_lock.
  std::mutex end_lock;
  std::condition_variable end_wake;  // the main thread and the end thread wait here
  int relays_running = 0;            // relay threads not yet done with all their files
  bool workers_gone = false;         // set by the main thread once the workers are stopped and their lines posted
  bool threads_ended = false;        // set by the end thread once every other thread of the run is joined
};

// Sets the shared state up for relays relay threads (>= 1) and opens their
// mailboxes. False, with error telling why, when a mailbox cannot be opened.
[[nodiscard]] bool prepare_shared(run_shared& shared, int relays, failure& error);

// The mailbox of the relay thread of file i.
relay_mailbox& mailbox_of(run_shared& shared, int i);

// Appends one line (line holds no newline) for the display to write above its
// next block, and wakes it; when reason is given and still empty, the line
// becomes it. Takes display_lock; no system call under it.
void post_line(run_shared& shared, const std::string& line, std::string* reason);

// post_line for a line of the run, no file's reason.
void post_message(run_shared& shared, const std::string& line);

// Ends the run early (the first call wins; later ones only add their line):
// the line is posted (none when it is empty), every relay thread is woken
// and leaves, and the process will exit with status. Result: true for the
// first call.
bool stop_run(run_shared& shared, const std::string& line, int status);

// The run's line when memory runs out, and the reason of the files it failed.
constexpr const char* memory_line = "korvane: out of memory";

// Memory ran out (a std::bad_alloc caught, or ENOMEM) on the caller's
// thread. The run then ends with status 1, and the main thread tells
// memory_line once at its end (tell_out_of_memory). With stop, what ran out
// could not go on (a relay, a writer, the display, the main thread's watch):
// the run stops as stop_run does, without a line of its own, and the files
// not finished fail with memory_line as their reason. Needs no memory.
void run_out_of_memory(run_shared& shared, bool stop);

// A relay thread that is done with all its files says so.
void relay_done(run_shared& shared);

}  // namespace korvane
