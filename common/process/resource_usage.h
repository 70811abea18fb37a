// What a run cost the machine, for its reports: processor time in user and
// system mode and peak memory, of the program and of every child it has
// reaped (korvane's workers).
//
// Processor time is getrusage's RUSAGE_SELF plus RUSAGE_CHILDREN, which
// counts every child waited for, whole. Peak memory is the figure to hold
// against a memory limit (a cgroup's memory.max, a container's): what the
// program and its children hold at once, each page once. RUSAGE_CHILDREN's
// ru_maxrss is the largest single child's peak, and a sum of the children's
// peaks counts the pages of the libraries they share (libc, libstdc++,
// libopus) once per child: for korvane's 256 workers that said 5 to 18
// times what the run held. So the caller hands in what its children add
// beyond the program's own pages: korvane's workers' private memory, which
// each tells as it ends (private_memory_bytes), and the figure is the
// program's own peak resident set plus that.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace korvane {

struct resource_usage {
  double user_cpu_seconds = 0;         // user-mode processor seconds
  double system_cpu_seconds = 0;       // system-mode processor seconds
  std::int64_t peak_memory_bytes = 0;  // the program's peak resident set plus children_bytes
};

// A child's peak resident set in bytes from its rusage (ru_maxrss is in KiB).
std::int64_t peak_bytes(const rusage& usage);

// The calling process's private memory now, in bytes: the Private_Clean and
// Private_Dirty of /proc/self/smaps_rollup, the pages no other process maps
// (its heap, its stacks, the libraries' data it has written). -1 when that
// cannot be read. Needs no memory of the heap.
std::int64_t private_memory_bytes();

// The program's usage now, its reaped children's included; children_bytes is
// what its children add to its own peak (korvane: its workers' private
// memory). What getrusage cannot give stays 0.
resource_usage read_resource_usage(std::int64_t children_bytes);

}  // namespace korvane
