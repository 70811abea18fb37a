/*
 * Combines two limits on parallel work: the affinity mask from the scheduler and the CPU quota
 * from the cgroup tree. cgroup_processors finds the process's cgroup path, then reads cpu.max at
 * that level and at each one above it, handing each text to quota_processors. In the quota
 * functions 0 means no known limit, and an unreadable file comes back as empty text and so ends up
 * as 0 too.
 */
#include "process/usable_processors.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace korvane {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int quota_processors(const std::string& cpu_max) {
  std::istringstream in(cpu_max);
  std::string quota;
  std::int64_t period = 0;
  if (!(in >> quota >> period) || period <= 0 || quota == "max") return 0;
  std::int64_t microseconds = 0;
  std::istringstream number(quota);
  if (!(number >> microseconds) || !number.eof() || microseconds <= 0) return 0;
  // Rounds up: 150000 per 100000 gives 249999 / 100000 = 2. The cap of 1 << 20 keeps the narrowing
  // to int in range.
  const std::int64_t processors = (microseconds + period - 1) / period;
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(processors, 1), 1 << 20));
}

std::string cgroup_v2_path(const std::string& proc_cgroup) {
  std::istringstream in(proc_cgroup);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return "";
}

int cgroup_processors(const std::string& proc_cgroup, const std::string& mount) {
  std::string path = cgroup_v2_path(read_text(proc_cgroup));
  if (path.empty() || path[0] != '/') return 0;
  // A parent's quota binds its children too.
  int tightest = 0;
  for (;;) {
    const int allowed = quota_processors(read_text(mount + (path == "/" ? "" : path) + "/cpu.max"));
    if (allowed > 0 && (tightest == 0 || allowed < tightest)) tightest = allowed;
    if (path == "/") break;
    const auto cut = path.rfind('/');
    // /a/b becomes /a, then /; the leading slash checked above makes rfind succeed and the walk
    // end.
    path = cut == 0 ? "/" : path.substr(0, cut);
  }
  return tightest;
}

std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}

int usable_processors() {
  int count = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = 1;
  const int quota = cgroup_processors("/proc/self/cgroup", "/sys/fs/cgroup");
  if (quota > 0) count = std::min(count, quota);
  return std::max(1, count);
}

}  // namespace korvane
