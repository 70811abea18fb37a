/*
 * Reads two POSIX clocks and folds seconds and nanoseconds into one double: 12 s and 500000000 ns
 * give 12.5.
 */
#include "base/monotonic_clock.h"

#include <time.h>

namespace korvane {

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace korvane
