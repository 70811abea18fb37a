// The run's inputs are read on threads of their own, so that no relay thread
// waits on the disk. A loader first opens files, in index order, while the
// workers start and the relays already run: it opens the input, makes the
// output's temporary file beside the output's name (so that an output that
// cannot be made fails its file before its first frame) and reads the first
// frames into the file's read-ahead, and the file's relay starts it at once.
// Then the loaders refill the read-aheads that their relays have drained.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "file_lane.h"
#include "run_shared.h"

namespace korvane {

// The loading threads of a run.
struct input_loaders {
  std::atomic<int> next{0};          // the next file to open, shared by the loaders
  std::vector<std::thread> threads;  // the loaders
};

// Starts up to threads (>= 1) loaders over lanes. Each file is opened as
// above (load_lane), then marked loaded and its relay woken; a refused one,
// loaded already, is passed over. An input that cannot be read further, or
// changes, during the run fails its lane with "cannot read input PATH:
// why"; a lane that has failed is read no further. Memory that runs out as
// a file is opened or refilled fails that file alone, without a line of its
// own (memory_failed; the run's line tells it, run_out_of_memory), and a
// failure for want of memory (ENOMEM) is the run's too. The lanes' names
// must be set already; nothing else of a lane may be touched by others
// until it is marked. Loaders open no file once shared.stopping is set.
// Result: the loaders started, fewer when the system could make no more
// (why then tells why; 0: none).
int start_loading(input_loaders& loaders, file_lanes& lanes, int threads, run_shared& shared, failure& why);

// The loader's side of a lane at its open, on the loader's thread: its
// input opened (a container's decoder made), its shape, parameters and
// frames set, its output and its temporary file made, its two rings made
// and the first frames read. Each failure fails the lane with its one line
// ("cannot read input PATH: why", "cannot write output OUT: why"), and the
// relay ends the file once it is loaded; but an input that cannot be opened
// at all only has its line posted and its size left 0, and its relay fails
// it at its start (start_file). The lane is not marked loaded here.
void load_lane(file_lane& lane, run_shared& shared);

// Lets the loaders leave (no relay asks for a refill any more) and joins them.
void finish_loading(input_loaders& loaders, run_shared& shared);

}  // namespace korvane
