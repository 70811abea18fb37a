// How many of the processors this process may use are really free: the idle
// time the kernel counts for each processor in /proc/stat, read twice a few
// milliseconds apart, within the affinity mask and the cgroup's CPU quota
// (usable_processors.h). An idle count, not /proc/pressure/cpu: pressure
// tells only of tasks that wait for a processor, so 15 busy loops on 15
// processors show none of it while every processor is taken, and its
// shortest figure is a 10-second average, slower than the loads a run meets.
//
// /proc/stat counts in clock ticks (USER_HZ, 100 a second here), each
// processor's idle time rounded down once it is written out, and the "cpu"
// line the sum of all of them, rounded once. A busy processor's idle count
// does not move at all, so busy processors are told exactly; an idle one
// shows its time to within a tick. Read 5 ms apart on 15 processors, it
// gave 0 free with 15 busy loops in 6 runs of 6, and 12-15 free beside the
// machine's other users' light work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// The idle time of a /proc/stat text, in clock ticks: idle + iowait.
struct idle_ticks {
  std::int64_t all = -1;             // of the "cpu" line, summed over every processor; -1: no such line
  std::vector<std::int64_t> by_cpu;  // index N: of the "cpuN" line; -1 where the text has none
};

// Parses the cpu lines of a /proc/stat text (each "cpu" or "cpuN" followed
// by at least 5 whole numbers: user, nice, system, idle, iowait). Result:
// false, out unchanged, when the text has no "cpu" line or a cpu line that is
// not of that form.
[[nodiscard]] bool parse_idle_ticks(const std::string& proc_stat, idle_ticks& out);

// Processors of allowed (processor numbers) that were kept busy between two
// readings seconds (> 0) apart: allowed's count less the idle time they had
// meanwhile, in processors, within 0 .. allowed's count. When allowed holds
// every processor of both readings, the "cpu" line is taken, rounded only
// once; otherwise each allowed processor's own line (one without a line in
// either reading counts as busy). ticks_per_second: /proc/stat's clock tick
// (sysconf(_SC_CLK_TCK)), > 0.
double busy_processors(const idle_ticks& before, const idle_ticks& after, const std::vector<int>& allowed,
                       double seconds, long ticks_per_second);

// Processors free for a run: of allowed ones (>= 1), those not busy (in
// processors, >= 0), no more than a quota of them (0: none), rounded to the
// nearest whole one; 0 .. min(allowed, quota).
int free_processors(int allowed, double busy, int quota);

// One reading of the machine's load.
struct load_reading {
  bool taken = false;  // /proc/stat could be read and parsed
  idle_ticks idle;     // its idle counts
  double at = 0;       // monotonic seconds when it was read
  double own_cpu = 0;  // this process's CPU seconds then: what it spends itself is no one else's load
};

// Reads /proc/stat and this process's CPU time now.
load_reading read_load();

// The processors free now for a run (free_processors over the affinity mask
// and the cgroup's quota), from first and a reading at least
// min_seconds after it (waiting for the rest of that time when less has
// passed); this process's own CPU time in between is not counted as busy.
// When either reading fails: every usable processor, as if idle.
int free_processors_since(const load_reading& first, double min_seconds);

}  // namespace korvane
