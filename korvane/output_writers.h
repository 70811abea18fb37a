// Output files are written apart from the relay: a relay thread keeps each
// decoded frame in its file's write-behind (write_behind.h) and hands the
// file to the writers whenever half of that waits, and once more when the
// file is finished; a writer thread appends what waits to the output's
// temporary file and, after the last frame, renames it over the output and
// shows the file as finished (a failed write is reported first, so its line
// lands above that block). A write that fails fails the file's lane, its
// output removed by the writer that found it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "file_lane.h"
#include "run_shared.h"
#include "terminal/file_figures.h"

namespace korvane {

// A file whose output is to be written.
struct write_job {
  int file = 0;          // its index
  file_figures figures;  // with last: its last figures, end_time stamped when its last frame came back
  bool last = true;      // its last frame is kept: write the rest, then rename; otherwise write what waits
  bool dropped = false;  // it failed: remove its temporary file, write nothing more
};

struct output_writers {
  std::mutex lock;                   // guards jobs and closed
  std::condition_variable wake;      // writers wait here for jobs
  std::deque<write_job> jobs;        // waiting to be written; relay threads add, writers take
  bool closed = false;               // no job will come any more: writers end when jobs is empty
  file_lanes* lanes = nullptr;       // the run's files: the writers work on their writer sides
  run_shared* shared = nullptr;      // where failures and lines go
  std::vector<std::thread> threads;  // the writers
};

// Starts count writer threads (>= 1) over lanes. Once the run stops, a
// writer writes no job it takes. Before a finished file's output takes its
// name, its input is looked at once more (input_unchanged_at): one that
// changed since it was opened fails its file with "cannot read input IN:
// why", and no output is left. Memory that runs out in a job stops the run
// (run_out_of_memory). Result: the writers started, fewer when the system
// could make no more (why then tells why; 0: none).
int start_writers(output_writers& writers, int count, file_lanes& lanes, run_shared& shared, failure& why);

// Hands a file to the writers: a finished one, or (last false) one whose
// write-behind is half full. Takes their lock; no system call under it.
void write_output(output_writers& writers, const write_job& job);

// The relay's side: true when lane's write-behind has room for frame k
// (false: the relay is woken when it has).
[[nodiscard]] bool output_room_for(file_lane& lane, std::int32_t k);

// The relay's side: keeps frame k of lane, a whole frame at its coding rate
// (the frame after the last one kept; output_room_for said yes), handing the
// file to the writers when half its write-behind waits.
void keep_decoded(output_writers& writers, file_lane& lane, std::int32_t k, const std::uint8_t* pcm);

// The relay's side, pipelined: frame k of lane (output_room_for said yes)
// goes into its place in any order among those not kept yet.
void store_decoded(file_lane& lane, std::int32_t k, const std::uint8_t* pcm);

// The relay's side, pipelined: the frames of lane below end, each stored,
// are kept, as keep_decoded keeps one.
void keep_decoded_below(output_writers& writers, file_lane& lane, std::int32_t end);

// The relay's side for a file that failed: nothing more of it is written,
// and a writer removes its temporary file. A file's output is its loader's
// until the file is marked loaded, the writers' from then on: before that
// nothing is handed over. Result: true when handed to the
// writers; false when the file is not marked loaded yet (ask again once it
// is; finish_writers removes the temporary file at the latest).
[[nodiscard]] bool drop_output(output_writers& writers, file_lane& lane);

// Lets the writers finish every job handed to them (of a stopped run only
// the finished files), then joins them and removes the temporary file of
// every output not renamed.
void finish_writers(output_writers& writers);

}  // namespace korvane
