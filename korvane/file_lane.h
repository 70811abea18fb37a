// One file of a run, all in one place: its names, its input's read-ahead and
// its output's write-behind, whether it is open and whether it failed, its
// workers' readiness and ends, its figures for the display, and the way to
// its relay thread. Each thread that works on a file has its own side of the
// lane, and keeps to it:
//   - the loader opens the input and makes the output's temporary file and
//     the rings, then marks the lane loaded; later it refills the read-ahead;
//   - the relay takes the next frame to send from the read-ahead, asks for
//     room for its decoded bytes in the write-behind and keeps them there,
//     and drops the file's output when the file fails;
//   - a writer writes what the relay kept, renames the output at the end, or
//     removes it.
// A failure is set once on the lane, by whichever thread finds it (fail_lane:
// its line is told then, by that thread); the others see it there. A loader
// or a writer that sets it has already let go of what it holds of the file
// (the output removed under the write lock) and wakes the relay, which then
// ends the file without another word.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/audio_shape.h"
#include "files/output_format.h"
#include "read_ahead.h"
#include "relay_mailbox.h"
#include "terminal/file_figures.h"
#include "worker_link.h"
#include "write_behind.h"

namespace korvane {

struct run_shared;

struct file_lane {
  // Fixed before the run's threads start; read by any thread.
  int index = 0;                              // the file's index, its workers' id
  std::string input_arg;                      // its input argument as given, for messages
  std::string output_arg;                     // its output argument as given, for messages
  std::string name;                           // its input's last component, control characters escaped: the display's
                                              // and the messages' name
  std::string output_name;                    // the file made: the output's last component (the path as given with
                                              // --keep-paths)
  std::string refusal;                        // why the pair was refused before the run (told already), or empty
  output_format format = output_format::raw;  // what its output is written as (its name's extension or --to)
  bool take_raw = false;                      // --raw: its input is raw PCM whatever its start looks like
  codec_options codec;                        // the run's codec settings, its input coded with them
  bool align = false;                         // --align: a raw output aligned with its input too
  bool tell_warnings = true;                  // its input's warnings are posted (not -q); they are kept either way
  relay_mailbox* relay = nullptr;             // its relay thread's mailbox: how the others wake that thread

  // The loader's until loaded is set, then read by the relay and the writers.
  std::int64_t size = 0;              // the input's length as the display counts it (display_bytes); 0
                                      // when it could not be opened
  std::int64_t input_bytes = 0;       // the input file's bytes when it was opened, for the report
  audio_shape shape;                  // what its audio is and how it is coded
  parameter_list params;              // its frames' codec parameters (coding_parameters): every request's
  std::int32_t frames = 0;            // the frames it is coded in (coded_frame_count), every one whole
  bool open_failed = false;           // its output could not be made or its first read failed (told)
  std::vector<std::string> warnings;  // what its input's open found amiss though it is coded (audio_input.h);
                                      // read by the main thread for the report once the run's threads ended
  read_ahead ahead;                   // the input's ring; from loaded on, refilled by loaders, taken by the relay
  write_behind behind;                // the output's ring; from loaded on, kept by the relay, written by writers
  std::atomic<bool> loaded{false};    // set with release by the loader once all of the above is made

  // Set once by whichever thread finds a failure (fail_lane), never cleared.
  std::atomic<bool> failed{false};  // the file failed and its line is told: nothing more is read or written
  // Set by a loader; read by the main thread once the run's threads have ended.
  bool memory_failed = false;  // memory ran out as its loader opened or refilled it: the run's line tells it

  // Its workers, by worker_role.
  std::atomic<std::int32_t> ready[2] = {{0}, {0}};  // 1 once the worker announced itself (or ended first):
                                                    // set by the relay of the file, read by any relay at the
                                                    // start deadline
  std::atomic<int> ended_status[2] = {{-1}, {-1}};  // -1, or the worker's wait status once it ended before the
                                                    // run was done: set with release by the main thread, read
                                                    // with acquire by the relay of the file

  // Guarded by run_shared::display_lock; nobody holds it across a system call.
  file_figures shown;  // its figures as last copied in: by its relay while it runs and when it fails, by the
                       // writer of its output at its end; read by the display thread, and by the main thread
                       // once the run's threads have ended
  std::string reason;  // the first line that told of its failure, for the run's report

  // Set by the main thread once the workers are gone; read by it for the report.
  double encode_cpu_seconds = -1;  // CPU seconds its encoder's codec calls took; -1: not told
  double decode_cpu_seconds = -1;  // likewise its decoder's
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

// The lane fails for line (one line, no newline): the first call posts it,
// as the file's reason too, and wakes the file's relay, which ends the file;
// a later call changes nothing. Result: true for the first call.
bool fail_lane(file_lane& lane, run_shared& shared, const std::string& line);

// The same for a failure whose line has been posted already (its reason
// kept): the lane is marked, and the relay woken, only.
bool fail_lane_told(file_lane& lane);

// Copies figures in whole as lane's shown figures for the display, which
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
