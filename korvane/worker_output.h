// The workers' standard output: one pipe that every worker writes into and
// the main thread reads, so that a worker's line reaches the user through
// the coordinator, above the display as the coordinator's own lines, and
// never between a block and its erase sequences.
#pragma once

#include <string>

#include "run_shared.h"
#include "wire/udp.h"

namespace korvane {

struct worker_output {
  fd_holder read_end;   // the main thread's end, non-blocking
  fd_holder write_end;  // the workers' end, given to each as its standard output; closed once all are started
  std::string partial;  // what came of a line that has not ended yet
};

// Opens the pipe. False, with why telling why, when it cannot be.
[[nodiscard]] bool open_worker_output(worker_output& output, failure& why);

// Posts each whole line that has come from the workers (a line longer than
// the pipe holds at once is posted in pieces), without waiting. Result:
// false once every worker's end is closed and all is read, or the pipe fails.
bool take_worker_output(worker_output& output, run_shared& shared);

// Takes whatever is left once the workers have ended, the last line too
// when it has no newline.
void drain_worker_output(worker_output& output, run_shared& shared);

}  // namespace korvane
