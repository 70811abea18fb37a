// The monotonic clock, for waits, rate bounds and round trips (never for the
// time figures, which are wall-clock).
#pragma once

// Seconds of the monotonic clock.
double monotonic_seconds();
