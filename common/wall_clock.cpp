/*
 * Reads the settable system clock, so later stamps can be smaller.
 */
#include "wall_clock.h"

timeval now() {
  timeval t{};
  gettimeofday(&t, nullptr);
  return t;
}
