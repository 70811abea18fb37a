#include "placement.h"

#include <algorithm>

#include "relay_group.h"

namespace korvane {

namespace {

constexpr int files_per_relay = 4;      // a relay thread keeps about this many pairs busy
constexpr int cores_per_relay = 3;      // and needs this many processors around it to pay
constexpr int poll_us = 1000;           // a wait between two messages of a small run
constexpr int oversubscribed_nice = 5;  // the workers' nice value when they outnumber the processors
constexpr int pipelined_window = 8;     // frames of a file at each of its workers, pipelined

}  // namespace

placement choose_placement(int number, int cores, bool pipelined) {
  placement p;
  // More relay threads pay once one thread's files wait for it: 15 files on
  // 15 cores ran in 0.95-1.05 s with 4 threads, 1.4-1.6 s with one.
  const int wanted = (number + files_per_relay - 1) / files_per_relay;
  p.relay_threads = std::max(1, std::min({wanted, number, max_relay_threads, std::max(1, cores / cores_per_relay)}));
  // A file's encoder and decoder never work at the same time: one processor
  // holds both, warm, and the one woken finds it free. It paid up to one
  // file per core (8 files: 0.94-0.99 s against 1.07-1.20 s) and made no
  // difference beyond.
  p.pin_pairs = number <= cores && !pipelined;
  // Polling spares relays and workers their sleep and wake-up per datagram,
  // but only while the pinned pairs and the relays each have processors of
  // their own: 1 file 0.58-0.61 s against 0.66-0.68 s, 12 files 0.88-0.91 s
  // against 0.93-1.10 s. A pair's two workers poll yielding to each other;
  // without yielding they took their processor from each other (8 files:
  // 2.5 s).
  // Pipelined, a file's two workers work at the same time: pinned to one
  // processor they took turns on it (1 file 0.31-0.32 s against 0.23-0.24 s
  // unpinned, 4 files 0.36 s against 0.29 s), and pinned to a processor each
  // they gained nothing over the scheduler's choice (1 file 0.27 s). Unpinned
  // they poll under the same condition (1 file 0.23-0.24 s against
  // 0.29-0.34 s blocking, 4 files 0.29 s against 0.40 s, 8 files 0.32-0.34 s
  // against 0.36-0.38 s, 12 files 0.43-0.45 s against 0.46-0.48 s); a
  // decoder, idle most of the time beside its encoder, yields what it polls
  // away. At 128 files polling lost (1.42 s against 1.31 s).
  if ((p.pin_pairs || pipelined) && number + p.relay_threads <= cores) p.poll_us = poll_us;
  // When the workers outnumber the processors, a relay that waits for a
  // processor holds up every file it owns: the workers yield to it.
  if (2 * number + p.relay_threads > cores) p.worker_nice = oversubscribed_nice;
  // WINDOW_MEASUREMENT
  if (pipelined) p.window = pipelined_window;
  return p;
}

}  // namespace korvane
