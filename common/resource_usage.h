// What a run cost the machine, for its reports: processor time in user and
// system mode and peak memory, of the program and of every child it has
// reaped (korvane's workers).
//
// Processor time is getrusage's RUSAGE_SELF plus RUSAGE_CHILDREN, which
// counts every child waited for, whole. Peak memory cannot be had that way:
// RUSAGE_CHILDREN's ru_maxrss is the largest single child's peak, not their
// sum. So the caller sums the workers' own peaks as it reaps them (wait4)
// and hands that sum in; the figure is the program's own peak plus it. The
// workers all run at once for the whole run, so the sum is close to what
// the run held at its peak, and never below it.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace korvane {

struct resource_usage {
  double user_cpu_seconds = 0;         // user-mode processor seconds
  double system_cpu_seconds = 0;       // system-mode processor seconds
  std::int64_t peak_memory_bytes = 0;  // the program's peak resident set plus children_peak_bytes
};

// A child's peak resident set in bytes from its rusage (ru_maxrss is in KiB).
std::int64_t peak_bytes(const rusage& usage);

// The program's usage now, its reaped children's included; children_peak_bytes
// is the sum of those children's own peaks (peak_bytes of each wait4's rusage).
// What getrusage cannot give stays 0.
resource_usage read_resource_usage(std::int64_t children_peak_bytes);

}  // namespace korvane
