// How busy the processors a run may use are, from two /proc/stat texts as the
// kernel writes them: the idle counts parsed, the busy processors within an
// affinity mask, and what a cgroup's quota leaves of the free ones.
#include "process/machine_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/usable_processors.h"

using namespace korvane;

namespace {

// A /proc/stat text of four processors with the idle counts given (the
// "cpu" line their sum), iowait 1 each, and the lines that follow them.
std::string proc_stat(const std::vector<long>& idle) {
  long sum = 0;
  std::string cpus;
  for (std::size_t n = 0; n < idle.size(); ++n) {
    sum += idle[n];
    cpus += "cpu" + std::to_string(n) + " 533431 92838 82684 " + std::to_string(idle[n]) + " 1 0 3493 641 0 0\n";
  }
  return "cpu  6289871 1928534 1446414 " + std::to_string(sum) + " " + std::to_string(idle.size()) +
         " 0 55629 10935 0 0\n" + cpus + "intr 5190741 0 9 0\nctxt 989173163\nbtime 1766695858\nprocesses 1211338\n";
}

idle_ticks parsed(const std::string& text) {
  idle_ticks ticks;
  EXPECT_TRUE(parse_idle_ticks(text, ticks)) << text;
  return ticks;
}

TEST(parse_idle_ticks, idle_and_iowait_of_each_line) {
  const idle_ticks ticks = parsed(proc_stat({100, 200, 300, 400}));
  EXPECT_EQ(ticks.all, 1000 + 4);
  EXPECT_EQ(ticks.by_cpu, (std::vector<std::int64_t>{101, 201, 301, 401}));
  // An older kernel's four fields after the name are too few to hold iowait.
  idle_ticks old;
  EXPECT_FALSE(parse_idle_ticks("cpu  1 2 3 4\ncpu0 1 2 3 4\n", old));
}

TEST(parse_idle_ticks, offline_processors_have_no_line) {
  // Offline processors have no line: their numbers stay unknown.
  const idle_ticks ticks = parsed("cpu  1 1 1 50 0 0 0 0\ncpu0 1 1 1 20 0 0 0 0\ncpu3 1 1 1 30 0 0 0 0\n");
  EXPECT_EQ(ticks.by_cpu, (std::vector<std::int64_t>{20, -1, -1, 30}));
}

TEST(parse_idle_ticks, texts_that_are_not_proc_stat) {
  const char* texts[] = {
      "",                                            // no file
      "intr 5 0\nctxt 9\n",                          // no cpu line
      "cpu0 1 2 3 4 5 6 7\n",                        // no "cpu" line
      "cpu  1 2 3 x 5 6 7\n",                        // not a number
      "cpu  1 2 3 -4 5 6 7\n",                       // a negative count
      "cpu  1 2 3 4 5 6 7\ncpux 1 2 3 4 5 6 7\n",    // no processor number
      "cpu  1 2 3 4 5\ncpu99999 1 2 3 4 5\n",        // past any processor number
      "cpu  1 2 3 4 99999999999999999999999 6 7\n",  // past 64 bits
  };
  for (const char* text : texts) {
    idle_ticks ticks;
    ticks.all = 7;
    EXPECT_FALSE(parse_idle_ticks(text, ticks)) << text;
    EXPECT_EQ(ticks.all, 7) << "changed by a refused text: " << text;
  }
}

// Four processors read 0.5 s apart at 100 ticks a second: 50 ticks is a
// whole idle processor.
TEST(busy_processors, within_the_affinity_mask) {
  const idle_ticks before = parsed(proc_stat({1000, 1000, 1000, 1000}));
  const struct {
    const char* what;
    std::vector<long> after;
    std::vector<int> allowed;
    double busy;
  } cases[] = {
      {"a quiet machine", {1050, 1050, 1050, 1050}, {0, 1, 2, 3}, 0},
      {"every processor busy: no idle tick", {1000, 1000, 1000, 1000}, {0, 1, 2, 3}, 4},
      {"two busy", {1000, 1050, 1000, 1050}, {0, 1, 2, 3}, 2},
      {"half of each", {1025, 1025, 1025, 1025}, {0, 1, 2, 3}, 2},
      {"the busy ones outside the mask", {1000, 1050, 1000, 1050}, {1, 3}, 0},
      {"the busy ones inside it", {1000, 1050, 1000, 1050}, {0, 2}, 2},
      {"one of each", {1000, 1050, 1000, 1050}, {0, 1}, 1},
      {"a processor of the mask with no line counts busy", {1050, 1050, 1050, 1050}, {0, 7}, 1},
      {"more idle than the interval holds (rounding) is still none busy", {1060, 1060, 1060, 1060}, {0, 1, 2, 3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(busy_processors(before, parsed(proc_stat(c.after)), c.allowed, 0.5, 100), c.busy);
  }
}

// The whole machine's "cpu" line is rounded once, each processor's line on
// its own: over a short interval the sum of the processors' lines can lose a
// tick each, the "cpu" line at most one.
TEST(busy_processors, the_whole_machine_from_its_cpu_line) {
  const idle_ticks before = parsed("cpu  0 0 0 100 0\ncpu0 0 0 0 50 0\ncpu1 0 0 0 50 0\n");
  const idle_ticks after = parsed("cpu  0 0 0 110 0\ncpu0 0 0 0 54 0\ncpu1 0 0 0 54 0\n");
  EXPECT_DOUBLE_EQ(busy_processors(before, after, {0, 1}, 0.05, 100), 0);  // 10 ticks in 50 ms: two idle
  EXPECT_DOUBLE_EQ(busy_processors(before, after, {0}, 0.05, 100), 0.2);   // its own line: 4 ticks
}

TEST(busy_processors, nothing_to_go_by) {
  const idle_ticks ticks = parsed(proc_stat({1000, 1000, 1000, 1000}));
  EXPECT_EQ(busy_processors(ticks, ticks, {0, 1}, 0, 100), 0);  // no time between the readings
  EXPECT_EQ(busy_processors(ticks, ticks, {}, 0.5, 100), 0);
  // A count that went back (another boot's text) is no idle time.
  const idle_ticks later = parsed(proc_stat({900, 900, 900, 900}));
  EXPECT_EQ(busy_processors(ticks, later, {0, 1, 2, 3}, 0.5, 100), 4);
}

TEST(free_processors, busy_ones_and_the_cgroups_quota) {
  const struct {
    int allowed;
    double busy;
    const char* cpu_max;  // the cgroup's cpu.max text
    int free;
  } cases[] = {
      {15, 0, "max 100000\n", 15},    // quiet, no quota
      {15, 15, "max 100000\n", 0},    // 15 busy loops
      {15, 4.4, "max 100000\n", 11},  // rounded to the nearest
      {15, 4.6, "max 100000\n", 10},
      {15, 0, "200000 100000\n", 2},   // a quota of two processors' time
      {15, 14, "200000 100000\n", 1},  // and one left by the others
      {15, 20, "", 0},                 // more busy than there are: none
      {4, -1, "", 4},                  // own time counted out past the others' load
  };
  for (const auto& c : cases)
    EXPECT_EQ(free_processors(c.allowed, c.busy, quota_processors(c.cpu_max)), c.free)
        << c.allowed << " allowed, " << c.busy << " busy, cpu.max " << c.cpu_max;
}

// The real files: whatever the machine's load, a count between none and
// what the process may use.
TEST(free_processors_since, the_machine_as_it_is) {
  const load_reading first = read_load();
  ASSERT_TRUE(first.taken) << "/proc/stat could not be read or parsed";
  const int free = free_processors_since(first, 0.005);
  EXPECT_GE(free, 0);
  EXPECT_LE(free, usable_processors());
}

}  // namespace
