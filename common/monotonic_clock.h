// The monotonic clock in seconds, for waits, rate bounds, round trips and
// the run's wall time (the files' time figures take their stamps from the
// same clock, time_stamp.h).
#pragma once

namespace korvane {

// Seconds of the monotonic clock.
double monotonic_seconds();

}  // namespace korvane
