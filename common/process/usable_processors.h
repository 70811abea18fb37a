// How many processors this process may really use: those of its affinity
// mask (taskset, cpusets), no more than its cgroup's CPU quota allows
// (cgroup v2 cpu.max, as containers set it). The machine's count says
// nothing of either.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// The whole of the small text file at path (as the kernel's under /proc and
// /sys), or the empty text when it cannot be read.
std::string read_text(const std::string& path);

// Processors that a cpu.max text allows: "max PERIOD" (no limit) gives 0;
// "QUOTA PERIOD" gives QUOTA / PERIOD rounded up, at least 1. 0 as well for
// a text that is neither (no limit is known).
int quota_processors(const std::string& cpu_max);

// The cgroup v2 path in a /proc/PID/cgroup text (its "0::PATH" line), or the
// empty text when it has none.
std::string cgroup_v2_path(const std::string& proc_cgroup);

// The tightest quota, in processors, of the cgroup named in the file
// proc_cgroup (as /proc/self/cgroup) and of its ancestors, with the cgroup v2
// tree mounted at mount (as /sys/fs/cgroup); 0 when none limits it or the
// files cannot be read.
int cgroup_processors(const std::string& proc_cgroup, const std::string& mount);

// The processors of this process's affinity mask, by number, ascending (at
// least one: processor 0 when the mask cannot be read).
std::vector<int> allowed_processors();

// Processors this process may use: its affinity mask's count, no more than
// its cgroup's quota; at least 1.
int usable_processors();

}  // namespace korvane
