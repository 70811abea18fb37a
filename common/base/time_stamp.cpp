#include "base/time_stamp.h"

#include <time.h>

namespace korvane {

timeval monotonic_stamp() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  timeval stamp{t.tv_sec, static_cast<suseconds_t>(t.tv_nsec / 1000)};
  // Zero would read as "not stamped"; the clock is there only just after boot.
  if (!is_stamped(stamp)) stamp.tv_usec = 1;
  return stamp;
}

}  // namespace korvane
