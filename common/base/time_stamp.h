// Time stamps of the time figures (a file's start and end), read from the
// monotonic clock: a step of the wall clock (an NTP correction, a date set
// by hand) during a run moves no figure. A stamp tells only how far apart
// two moments are, never a time of day. A zero stamp means "not stamped".
#pragma once

#include <sys/time.h>

namespace korvane {

// The monotonic clock now, in seconds and microseconds; never zero.
timeval monotonic_stamp();

// True once t has been stamped (nonzero).
inline bool is_stamped(const timeval& t) { return t.tv_sec != 0 || t.tv_usec != 0; }

// t in seconds: tv_sec + tv_usec x 1e-6, in double precision.
inline double stamp_seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 0.000001;
}

inline bool same_time(const timeval& a, const timeval& b) { return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec; }

}  // namespace korvane
