// Test support, preloaded (LD_PRELOAD) into a program: steps its wall clock
// in the middle of a run, as an NTP correction or a date set by hand does.
// Every reading of the wall clock (gettimeofday, clock_gettime of
// CLOCK_REALTIME, time) after the first STEP_CLOCK_AFTER of them (default
// 20) is STEP_CLOCK_SECONDS (default 3600; negative steps back) away from
// the system's. Other clocks pass through unchanged. Read straight from the
// kernel, so that no other library's wrapper is needed.
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> readings{0};  // wall-clock readings so far, over every thread

long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' ? value : fallback;
}

int read_clock(clockid_t clock, timespec* t) { return static_cast<int>(syscall(SYS_clock_gettime, clock, t)); }

// The wall clock as the program sees it: stepped once enough readings have gone.
int read_wall_clock(timespec* t) {
  const int result = read_clock(CLOCK_REALTIME, t);
  if (result == 0 && readings.fetch_add(1) >= setting("STEP_CLOCK_AFTER", 20))
    t->tv_sec += setting("STEP_CLOCK_SECONDS", 3600);
  return result;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* t) {
  return clock == CLOCK_REALTIME ? read_wall_clock(t) : read_clock(clock, t);
}

extern "C" int gettimeofday(struct timeval* tv, void*) {
  timespec t{};
  const int result = read_wall_clock(&t);
  if (result == 0) *tv = {t.tv_sec, static_cast<suseconds_t>(t.tv_nsec / 1000)};
  return result;
}

extern "C" time_t time(time_t* out) {
  timespec t{};
  if (read_wall_clock(&t) != 0) return static_cast<time_t>(-1);
  if (out) *out = t.tv_sec;
  return t.tv_sec;
}
