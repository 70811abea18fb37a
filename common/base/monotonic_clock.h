// The monotonic clock in seconds, for waits, rate bounds, round trips and
// the run's wall time (the files' time figures take their stamps from the
// same clock, time_stamp.h).
#pragma once

namespace korvane {

// Seconds of the monotonic clock.
double monotonic_seconds();

// CPU seconds the calling thread has used (CLOCK_THREAD_CPUTIME_ID): what a
// codec call costs, waits for a processor left out.
double thread_cpu_seconds();

}  // namespace korvane
