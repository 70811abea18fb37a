/*
 * Sums processor time over the process itself and its reaped children, and adds the process's own
 * peak memory to the sum handed in.
 */
#include "resource_usage.h"

#include <initializer_list>

namespace korvane {

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

std::int64_t peak_bytes(const rusage& usage) { return static_cast<std::int64_t>(usage.ru_maxrss) * 1024; }

resource_usage read_resource_usage(std::int64_t children_peak_bytes) {
  resource_usage usage;
  usage.peak_memory_bytes = children_peak_bytes;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage got{};
    // A failed query is skipped, so the times of the other one still count.
    if (getrusage(who, &got) != 0) continue;
    usage.user_cpu_seconds += seconds_of(got.ru_utime);
    usage.system_cpu_seconds += seconds_of(got.ru_stime);
    if (who == RUSAGE_SELF) usage.peak_memory_bytes += peak_bytes(got);
  }
  return usage;
}

}  // namespace korvane
