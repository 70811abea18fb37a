// Wall-clock time stamps, for the time figures of the display (waits and
// rates take the monotonic clock instead). A zero stamp means "not stamped".
#pragma once

#include <sys/time.h>

// The current wall-clock time.
timeval now();

// True once t has been stamped (nonzero).
inline bool is_stamped(const timeval& t) { return t.tv_sec != 0 || t.tv_usec != 0; }

// t in seconds: tv_sec + tv_usec x 1e-6, in double precision.
inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 0.000001;
}

inline bool same_time(const timeval& a, const timeval& b) { return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec; }
