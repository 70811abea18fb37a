// One file of a run, all in one place: its record (run_file.h), its input's
// read-ahead and its output's write-behind, whether it is loaded and whether
// it failed, its workers' readiness and ends, and the way to its relay
// thread. Each thread that works on a file has its own side of the lane, and
// keeps to it:
//   - the loader opens the input and makes the output's temporary file and
//     the rings, then marks the lane loaded; later it refills the read-ahead
//     (read_ahead.h), reading nothing more of a file that has failed;
//   - the relay takes the next frame to send from the read-ahead, asks for
//     room for its decoded bytes in the write-behind and keeps them there,
//     and, ending a file that failed, hands its output to the writers to
//     remove (drop_output);
//   - a writer writes what the relay kept (write_behind.h), renames the output
//     at the end, or removes it.
// A file fails through one call, fail_lane, by whichever thread finds the
// failure: the first call tells its line (the file's reason) and wakes the
// file's relay, which ends the file; the others see it on the lane. Each
// thread lets go of its own side of a failed file only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec_settings.h"
#include "read_ahead.h"
#include "relay_mailbox.h"
#include "run/run_file.h"
#include "terminal/file_figures.h"
#include "worker_link.h"
#include "write_behind.h"

namespace korvane {

struct run_shared;

struct file_lane {
  // The file's record (run_file.h), its fields each shared as follows:
  //  - its pair, names, format and settings: fixed before the run's threads
  //    start, read by any thread;
  //  - size, input_bytes, shape and warnings: the loader's until loaded is
  //    set, then read by the relay, the writers and the main thread;
  //  - figures and reason: guarded by run_shared::display_lock, nobody holds
  //    it across a system call. The figures are copied in by its relay while
  //    it runs and when it fails, by the writer of its output at its end; read
  //    by the display thread. The reason is set by the first line posted of
  //    the file (post_lane_message), or to its refusal before the run;
  //  - memory_failed: set by a loader; read by the main thread once the run's
  //    threads have ended;
  //  - encode_cpu_seconds and decode_cpu_seconds: set by the main thread once
  //    the workers are gone.
  // The main thread reads all of it for the report once the run's threads
  // have ended.
  run_file file;

  // Fixed before the run's threads start; read by any thread.
  int index = 0;                   // the file's index, its workers' id
  bool tell_warnings = true;       // its input's warnings are posted (not -q); they are kept either way
  relay_mailbox* relay = nullptr;  // its relay thread's mailbox: how the others wake that thread

  // The loader's until loaded is set, then read by the relay and the writers.
  parameter_list params;            // its frames' codec parameters (coding_parameters): every request's
  std::int32_t frames = 0;          // the frames it is coded in (coded_frame_count), every one whole
  read_ahead ahead;                 // the input's ring; from loaded on, refilled by loaders, taken by the relay
  write_behind behind;              // the output's ring; from loaded on, kept by the relay, written by writers
  std::atomic<bool> loaded{false};  // set with release by the loader once all of the above is made; a refused
                                    // pair's by the main thread before the run (it has nothing to load)

  // Set once by whichever thread finds a failure (fail_lane), never cleared.
  std::atomic<bool> failed{false};  // the file failed and its line is told: nothing more is read or written

  // Its workers, by worker_role.
  std::atomic<std::int32_t> ready[2] = {{0}, {0}};  // 1 once the worker announced itself (or ended first):
                                                    // set by the relay of the file, read by any relay at the
                                                    // start deadline
  std::atomic<int> ended_status[2] = {{-1}, {-1}};  // -1, or the worker's wait status once it ended before the
                                                    // run was done: set with release by the main thread, read
                                                    // with acquire by the relay of the file
};

// The run's files, by index.
struct file_lanes {
  std::unique_ptr<file_lane[]> lanes;  // count lanes
  int count = 0;                       // N
};

// Makes count lanes (0 .. max_files), each with its index and nothing else.
void make_lanes(file_lanes& lanes, int count);

// Lane i (0 .. count - 1).
inline file_lane& lane_of(const file_lanes& lanes, int i) { return lanes.lanes[static_cast<std::size_t>(i)]; }

// "file I (NAME)", for messages.
std::string lane_label(const file_lane& lane);

// The lane fails for line (one line, no newline; empty for a failure told
// otherwise: a refusal, memory that ran out): the first call posts it, as
// the file's reason too, and wakes the file's relay, which ends the file
// once it is loaded; a later call changes nothing. Any thread. Result: true
// for the first call.
bool fail_lane(file_lane& lane, run_shared& shared, const std::string& line);

// Copies figures in whole as lane's figures for the display, which
// looks at them at its own pace; nothing waits for it. Takes display_lock;
// no system call under it.
void publish_figures(run_shared& shared, file_lane& lane, const file_figures& figures);

// The same for a file that has just ended, written or failed (figures
// stamped with its end): the display draws it at once.
void publish_end(run_shared& shared, file_lane& lane, const file_figures& figures);

// Worker role of lane's file ended with wstatus (as waitpid gives it, >= 0)
// before the run was done: its relay thread fails the file. For the main
// thread, which reaps the workers.
void lane_worker_ended(run_shared& shared, file_lane& lane, worker_role role, int wstatus);

// Once the run's threads have ended: frees what the lane holds for its
// frames (its rings, its output's pieces), keeping its names and figures.
void let_go_of_buffers(file_lane& lane);

// Posts line (no newline) for the display to write above its next block,
// kept as lane's reason for the run's report when it is the first.
void post_lane_message(run_shared& shared, file_lane& lane, const std::string& line);

}  // namespace korvane
