#include "placement.h"

#include <algorithm>

#include "relay_group.h"
#include "wire/worker_window.h"

namespace korvane {

namespace {

constexpr int files_per_relay = 4;            // a relay thread keeps about this many pairs busy
constexpr int cores_per_relay = 3;            // and needs this many processors around it to pay
constexpr int poll_us = 1000;                 // a wait between two messages of a small run
constexpr int busy_slice_us = 100;            // the shortest slice the scheduler grants
constexpr int pipelined_window = max_window;  // frames of a file at each of its workers, pipelined

}  // namespace

int relay_threads_for(int number, int cores) {
  // More relay threads pay once one thread's files wait for it: 15 files on
  // 15 cores ran in 0.95-1.05 s with 4 threads, 1.4-1.6 s with one.
  const int wanted = (number + files_per_relay - 1) / files_per_relay;
  return std::max(1, std::min({wanted, number, max_relay_threads, std::max(1, cores / cores_per_relay)}));
}

placement choose_placement(int number, int cores, int free, bool pipelined) {
  placement p;
  p.relay_threads = relay_threads_for(number, cores);
  free = std::clamp(free, 0, cores);
  // A file's encoder and decoder never work at the same time: one processor
  // holds both, warm, and the one woken finds it free. It paid up to one
  // file per core (8 files: 0.94-0.99 s against 1.07-1.20 s) and made no
  // difference beyond. A pinned pair cannot move away from other work: only
  // free processors take pairs.
  p.pin_pairs = number <= free && !pipelined;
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
  // A poller that shares its processor with other work yields it at every
  // try, and the other work runs its whole slice each time: the processors
  // counted are the free ones.
  if ((p.pin_pairs || pipelined) && number + p.relay_threads <= free) p.poll_us = poll_us;
  // Beside other work that holds half the processors or more, a short slice
  // lets each woken relay and worker in sooner: with 15 busy loops on 15
  // processors, 8 files took 0.70-0.96 s against 0.84-1.18 s (-p 0.56-0.97
  // s against 0.65-1.01 s), 15 files 0.71-1.11 s against 0.96-1.07 s (-p
  // 0.70-1.08 s against 0.77-1.14 s). On a quiet machine it cost a little
  // (30 files 0.76-0.94 s against 0.69-1.18 s, -p 0.71-0.76 s against
  // 0.64-0.90 s).
  if (2 * free < cores) p.slice_us = busy_slice_us;
  // The workers keep the user's nice value: at 5 they got a third of the
  // weight of other work on a busy machine, and on a quiet one, where they
  // outnumbered the processors, nice 5 against 0 measured within the noise.
  // Pipelined, several frames of a file at each worker: a worker woken once
  // finds several waiting, and each message costs fewer wake-ups. 20 s files
  // (128 files: 5 s), -p with W = 1, 8 and 16, two or three runs each, all on
  // a machine loaded far past its 15 processors by other work (load 140 to
  // 215): 1 file 0.18-0.31 s, 0.26-0.33 s, 0.24-0.25 s; 8 files 1.07-1.40 s,
  // 0.79-1.08 s, 0.70-0.87 s; 15 files 1.29-1.52 s, 1.06-1.26 s,
  // 1.04-1.24 s; 30 files 2.24-2.30 s, 1.68-1.93 s, 1.59-2.02 s; 128 files
  // 3.64-4.14 s, 2.91-3.28 s, 2.84-2.92 s. Context switches at 8 files fell
  // from 11,000-26,000 to 3,800-8,500 (perf stat, workers included).
  if (pipelined) p.window = pipelined_window;
  return p;
}

}  // namespace korvane
