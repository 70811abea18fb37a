/*
 * Estimates how many processors stand idle from the difference between two readings of the
 * kernel's idle counters. A caller takes the first reading with read_load and later hands it to
 * free_processors_since, which waits out the interval, takes the second and turns both into a
 * count. The parsing and the arithmetic depend on their arguments alone, and nothing is kept
 * between calls.
 */
#include "process/machine_load.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "base/monotonic_clock.h"
#include "process/usable_processors.h"

namespace korvane {

namespace {

double own_cpu_seconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The idle count of processor cpu in ticks, -1 when there is none.
std::int64_t idle_of(const idle_ticks& ticks, int cpu) {
  if (cpu < 0 || static_cast<std::size_t>(cpu) >= ticks.by_cpu.size()) return -1;
  return ticks.by_cpu[static_cast<std::size_t>(cpu)];
}

// How many processors a reading has lines for.
int processors_of(const idle_ticks& ticks) {
  return static_cast<int>(
      std::count_if(ticks.by_cpu.begin(), ticks.by_cpu.end(), [](std::int64_t v) { return v >= 0; }));
}

}  // namespace

bool parse_idle_ticks(const std::string& proc_stat, idle_ticks& out) {
  idle_ticks parsed;
  std::istringstream in(proc_stat);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const std::string number = name.substr(3);
    // Four digits at most keep stoi in range and bound the resize below to 10000 entries.
    if (!std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        number.size() > 4)
      return false;
    std::int64_t value[5];
    for (std::int64_t& v : value) {
      std::string text;
      // Eighteen digits fit in 64 signed bits, so stoll cannot overflow, nor can the sum of two
      // such values.
      if (!(fields >> text) || text.empty() || text.size() > 18 ||
          !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
      v = std::stoll(text);
    }
    const std::int64_t idle = value[3] + value[4];
    if (number.empty()) {
      parsed.all = idle;
      continue;
    }
    const std::size_t cpu = static_cast<std::size_t>(std::stoi(number));
    // Numbers may have gaps: with cpu0 and cpu2 alone, index 1 stays -1.
    if (parsed.by_cpu.size() <= cpu) parsed.by_cpu.resize(cpu + 1, -1);
    parsed.by_cpu[cpu] = idle;
  }
  if (parsed.all < 0) return false;
  out = std::move(parsed);
  return true;
}

double busy_processors(const idle_ticks& before, const idle_ticks& after, const std::vector<int>& allowed,
                       double seconds, long ticks_per_second) {
  const double count = static_cast<double>(allowed.size());
  if (seconds <= 0 || ticks_per_second <= 0 || allowed.empty()) return 0;
  const int listed = processors_of(before);
  bool whole_machine = listed > 0 && listed == processors_of(after) && static_cast<int>(allowed.size()) == listed;
  // Equal counts do not prove equal sets, so each allowed processor must also have a line in both
  // readings.
  for (const int cpu : allowed) whole_machine = whole_machine && idle_of(before, cpu) >= 0 && idle_of(after, cpu) >= 0;
  std::int64_t idle = 0;
  if (whole_machine) {
    idle = std::max<std::int64_t>(0, after.all - before.all);
  } else {
    for (const int cpu : allowed) {
      const std::int64_t a = idle_of(before, cpu), b = idle_of(after, cpu);
      // A count that went backwards adds no idle time, so that processor counts as busy.
      if (a >= 0 && b >= a) idle += b - a;
    }
  }
  // With 4 allowed, 20 idle ticks at 100 a second over 0.1 s are 0.2 s of idle time, or 2
  // processors, which leaves 2 busy.
  const double idle_processors = static_cast<double>(idle) / static_cast<double>(ticks_per_second) / seconds;
  return std::clamp(count - idle_processors, 0.0, count);
}

int free_processors(int allowed, double busy, int quota) {
  // busy can come in below zero once the caller has subtracted its own CPU time; it must not raise
  // the result above allowed.
  double free = std::max(0.0, static_cast<double>(allowed) - std::max(0.0, busy));
  if (quota > 0) free = std::min(free, static_cast<double>(quota));
  // For 8 allowed and 2.6 busy, 5.4 are free: 5 without a quota, 4 under a quota of 4.
  return static_cast<int>(std::lround(free));
}

load_reading read_load() {
  load_reading reading;
  reading.at = monotonic_seconds();
  reading.own_cpu = own_cpu_seconds();
  reading.taken = parse_idle_ticks(read_text("/proc/stat"), reading.idle);
  return reading;
}

int free_processors_since(const load_reading& first, double min_seconds) {
  const std::vector<int> allowed = allowed_processors();
  const int quota = cgroup_processors("/proc/self/cgroup", "/sys/fs/cgroup");
  // With busy at 0 this is the answer for a failed reading, still held to the quota.
  const int usable = free_processors(static_cast<int>(allowed.size()), 0, quota);
  if (!first.taken) return usable;
  const double rest = first.at + min_seconds - monotonic_seconds();
  if (rest > 0) std::this_thread::sleep_for(std::chrono::duration<double>(rest));
  const load_reading second = read_load();
  const double seconds = second.at - first.at;
  if (!second.taken || seconds <= 0) return usable;
  const double own = (second.own_cpu - first.own_cpu) / seconds;
  // Own CPU seconds over elapsed seconds give processors: 0.02 s spent in 0.01 s is 2, taken off
  // the busy figure.
  const double busy = busy_processors(first.idle, second.idle, allowed, seconds, sysconf(_SC_CLK_TCK)) - own;
  return free_processors(static_cast<int>(allowed.size()), busy, quota);
}

}  // namespace korvane
