// What the coordinator's threads share, all in this one place. Each relay
// thread owns its files outright (frames, replies, repeats, sends, time
// figures); here sit only the figures the display shows, the lines waiting
// for it, the start of the files, the relays' mailboxes, the failed-file
// count and the run's end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_figures.h"
#include "read_ahead.h"
#include "relay_mailbox.h"
#include "udp.h"
#include "write_behind.h"

namespace korvane {

struct run_shared {
  // The display's side, guarded by display_lock. Nobody holds it across a
  // system call: a relay only copies figures in, the display only copies
  // them out.
  std::mutex display_lock;
  std::condition_variable display_wake;  // the display thread waits here
  std::vector<file_figures> figures;     // per file, copied in whole: by its relay thread while it runs
                                         // and when it fails, by the writer of its output at its end;
                                         // read by the display thread
  std::vector<std::string> messages;     // lines to write above the next block (with their newline);
                                         // any thread appends, the display thread takes them
  std::vector<std::string> reasons;      // per file: the first line that told of its failure, for the
                                         // run's report; any thread sets one, the main thread reads
                                         // them once the run's threads have ended
  bool changed = false;                  // figures changed since the display last looked
  bool urgent = false;                   // a file ended or a line waits: the next block is drawn at once
  bool files_started = false;            // the files have started: blocks are drawn from then on
  bool run_done = false;                 // set by the main thread last of all: draw the last block, end
  bool keep_last_block = false;          // with run_done: the run was stopped, the last block stays

  // The start of the files, guarded by start_lock.
  std::mutex start_lock;
  std::condition_variable start_wake;    // relay threads wait here for go
  int relays_all_ready = 0;              // relay threads whose workers have all announced themselves
  bool go = false;                       // every worker has announced itself: the files start

  // Per file: true once its input is open, its output's temporary file made
  // and its rings ready (or its open failed). Set by a loader thread, with
  // release; read with acquire by the file's relay thread, which touches the
  // file's rings and size only from then on.
  std::unique_ptr<std::atomic<bool>[]> loaded;

  // Per file: its input's read-ahead and its output's write-behind, made by
  // its loader before the file is marked loaded; from then on each side
  // keeps to its own counters (read_ahead.h, write_behind.h).
  std::unique_ptr<read_ahead[]> ahead;
  std::unique_ptr<write_behind[]> behind;
  refill_queue refills;  // files whose read-ahead has room: relays add, loaders take

  // Readiness per worker, at its worker_slot (decoder i at i, encoder i at
  // N + i); 0, then 1 once announced. Written by the relay thread of file i,
  // read by any relay thread that names the late workers at the deadline.
  std::unique_ptr<std::atomic<std::int32_t>[]> process_ready;

  // Workers that ended before the run was done: per worker (slots as for
  // process_ready) -1, or its wait status once reaped; then workers_ended
  // grows. Written by the main thread with release, read with acquire by
  // the relay thread of the worker's file, which fails the file.
  std::unique_ptr<std::atomic<int>[]> ended_status;
  std::atomic<int> workers_ended{0};

  // One mailbox per relay thread (relay_mailbox.h), file i's at i % relays:
  // how loaders, writers and a stop wake a relay and hand it files to fail.
  std::unique_ptr<relay_mailbox[]> mailboxes;
  int relays = 0;  // relay threads, fixed by prepare_shared

  std::atomic<bool> stopping{false};  // the run ends early: set by stop_run, never cleared
  std::atomic<bool> deadline_told{false};  // the start-up deadline's line is posted: by the first relay past it
  std::atomic<int> stop_status{-1};   // the status the first stop_run gave; -1 before
  std::atomic<int> failed_files{0};   // files failed so far: relay and writer threads add

  // When the display thread began the write it is in (monotonic seconds),
  // 0 between writes: the display thread sets it, the main thread looks
  // whether a write is stuck once the run stops.
  std::atomic<double> display_writing_since{0};

  // The run's end, guarded by end_lock.
  std::mutex end_lock;
  std::condition_variable end_wake;  // the main thread and the end thread wait here
  int relays_running = 0;   // relay threads not yet done with all their files
  bool workers_gone = false;  // set by the main thread once the workers are stopped and their lines posted
  bool threads_ended = false;  // set by the end thread once every other thread of the run is joined
};

// Sizes the shared state for number files and relays relay threads (>= 1)
// and opens the relays' mailboxes. False, with error telling why, when a
// mailbox cannot be opened.
[[nodiscard]] bool prepare_shared(run_shared& shared, int number, int relays, failure& error);

// Wakes the relay thread of file i.
void wake_relay_of(run_shared& shared, int i);

// Asks the relay thread of file i to fail it for why (the reason of the
// line "file I (NAME): why"), and wakes it.
void ask_relay_to_fail(run_shared& shared, int i, const std::string& why);

// The same for a file whose line the caller has posted: the relay fails it
// without a word. For a loader or a writer that cannot go on with the file.
void ask_relay_to_fail_told(run_shared& shared, int i);

// Copies file i's figures in whole for the display, which looks at them at
// its own pace; nothing waits for it. Takes display_lock; no system call
// under it.
void publish_figures(run_shared& shared, int i, const file_figures& figures);

// The same for a file that has just ended, written or failed (figures
// stamped with its end): the display draws it at once.
void publish_end(run_shared& shared, int i, const file_figures& figures);

// Appends one line (line holds no newline) for the display to write above its
// next block, and wakes it. Takes display_lock; no system call under it.
void post_message(run_shared& shared, const std::string& line);

// post_message for a line about file i, kept as the file's reason for the
// run's report when it is the first.
void post_file_message(run_shared& shared, int i, const std::string& line);

// Ends the run early (the first call wins; later ones only add their line):
// the line is posted, every relay thread is woken and leaves, and the
// process will exit with status.
void stop_run(run_shared& shared, const std::string& line, int status);

// Worker slot (decoder i at i, encoder i at N + i) ended with wstatus
// (as waitpid gives it, >= 0): its relay thread fails its file.
void worker_ended(run_shared& shared, int slot, int wstatus);

// A relay thread that is done with all its files says so.
void relay_done(run_shared& shared);

}  // namespace korvane
