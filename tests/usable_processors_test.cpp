// The processors a process may use: its affinity mask, no more than its
// cgroup's quota, read from texts and trees laid out as the kernel does.
#include "process/usable_processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <thread>

#include "process.h"

using namespace korvane;

namespace {

TEST(quota_processors, cpu_max_texts) {
  const struct {
    const char* text;
    int processors;
  } cases[] = {
      {"max 100000\n", 0},              // no limit
      {"200000 100000\n", 2},           // two processors' time
      {"150000 100000\n", 2},           // a part of one more rounds up
      {"50000 100000\n", 1},            // less than one is still one
      {"1 1000000\n", 1},     {"", 0},  // no file
      {"100000\n", 0},                  // no period
      {"12x 100000\n", 0},              // not a number
      {"-5 100000\n", 0},     {"100000 0\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(quota_processors(c.text), c.processors) << c.text;
}

TEST(cgroup_v2_path, the_unified_line_among_the_v1_ones) {
  EXPECT_EQ(cgroup_v2_path("0::/user.slice/run-1.scope\n"), "/user.slice/run-1.scope");
  EXPECT_EQ(cgroup_v2_path("4:memory:/a/b\n1:cpu:/c\n0::/\n"), "/");
  EXPECT_EQ(cgroup_v2_path("4:memory:/a/b\n1:cpu:/c\n"), "");
  EXPECT_EQ(cgroup_v2_path(""), "");
}

// A cgroup tree in a temporary directory: the tightest quota on the way from
// the process's own group up to the root binds it.
TEST(cgroup_processors, the_tightest_quota_of_the_group_and_its_parents) {
  const struct {
    const char* what;
    const char* root_max;    // cpu.max of the root, null: none (as on a real root)
    const char* parent_max;  // of /box
    const char* own_max;     // of /box/job
    int processors;
  } cases[] = {
      {"no limit anywhere", nullptr, "max 100000", "max 100000", 0},
      {"its own quota", nullptr, "max 100000", "300000 100000", 3},
      {"its parent's, tighter", nullptr, "150000 100000", "400000 100000", 2},
      {"its own, tighter", "800000 100000", "600000 100000", "100000 100000", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    mkdir((dir / "box").c_str(), 0755);
    mkdir((dir / "box/job").c_str(), 0755);
    const auto text = [](const char* s) { return std::vector<std::uint8_t>(s, s + std::string(s).size()); };
    if (c.root_max) write_file(dir / "cpu.max", text(c.root_max));
    write_file(dir / "box/cpu.max", text(c.parent_max));
    write_file(dir / "box/job/cpu.max", text(c.own_max));
    write_file(dir / "cgroup", text("1:cpu:/elsewhere\n0::/box/job\n"));
    EXPECT_EQ(cgroup_processors(dir / "cgroup", dir.path), c.processors);
  }
  temp_dir dir;
  EXPECT_EQ(cgroup_processors(dir / "missing", dir.path), 0);
}

// The real call on a thread whose affinity is narrowed as taskset does: it
// counts the mask, not the machine.
TEST(usable_processors, follows_the_affinity_mask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int allowed = CPU_COUNT(&all);
  EXPECT_GE(usable_processors(), 1);
  EXPECT_LE(usable_processors(), allowed);
  std::thread narrowed([&] {
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_processors(), 1);
    if (allowed < 2) return;
    int second = first + 1;
    while (!CPU_ISSET(second, &all)) ++second;
    CPU_SET(second, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_LE(usable_processors(), 2);
  });
  narrowed.join();
}

}  // namespace
