// How a run is laid out on the machine, by its number of files against the
// processors, and against those of them that other work leaves free: how
// many relay threads, whether relays and workers poll before they block,
// whether each file's two workers share one processor, how soon a woken
// relay or worker is let in beside other work, and how many frames of a file
// each of its workers has at once. Each rule was chosen by measurement
// (docs/performance.md).
#pragma once

namespace korvane {

// The layout of one run.
struct placement {
  int relay_threads = 1;   // 1 .. max_relay_threads (relay_group.h)
  int poll_us = 0;         // relays and workers poll this long for a datagram before blocking; 0: never
  bool pin_pairs = false;  // file i's workers both run on one processor, after the relays' share
  int slice_us = 0;        // the scheduler slice korvane's threads and workers ask for
                           // (scheduler_slice.h); 0: the system's
  int window = 1;          // W: pipelined, the frames of a file at its encoder at once, and as many at its
                           // decoder (1 .. max_window, worker_window.h); 1 otherwise
};

// The relay threads for a run of number files (1 .. 128) on cores
// processors (>= 1): as choose_placement gives them, whatever the load.
int relay_threads_for(int number, int cores);

// The layout for a run of number files (1 .. 128) on cores processors (>= 1),
// free of them (0 .. cores) not kept busy by other work as the run starts
// (machine_load.h), pipelined (both workers of a file at work at once) or
// not.
placement choose_placement(int number, int cores, int free, bool pipelined = false);

}  // namespace korvane
