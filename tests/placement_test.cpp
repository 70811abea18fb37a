// How a run is laid out on the machine: the layouts chosen by measurement,
// and what every layout must keep to whatever the machine.
#include "placement.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "relay_group.h"
#include "worker_window.h"

using namespace korvane;

namespace {

TEST(choose_placement, the_measured_layouts_of_a_15_core_machine) {
  const struct {
    int files;
    int relays;
    bool pinned, polling, niced;
  } cases[] = {
      {1, 1, true, true, false},                                 // one pair on its processor, relay and workers polling
      {4, 1, true, true, false},    {8, 2, true, true, true},    // 16 workers: they yield to the relays
      {12, 3, true, true, true},                                 // the most files that still poll: 12 + 3 relays
      {13, 4, true, false, true},   {15, 4, true, false, true},  // 4 relay threads for 15 files
      {16, 4, false, false, true},                               // more files than processors: no pinning
      {128, 4, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    const placement p = choose_placement(c.files, 15);
    EXPECT_EQ(p.relay_threads, c.relays);
    EXPECT_EQ(p.pin_pairs, c.pinned);
    EXPECT_EQ(p.poll_us > 0, c.polling);
    EXPECT_EQ(p.worker_nice > 0, c.niced);
  }
}

// Pipelined, a file's two workers work at once: never pinned to one
// processor, polling where the default mode's pinned pairs do.
TEST(choose_placement, the_measured_pipelined_layouts_of_a_15_core_machine) {
  const struct {
    int files;
    int relays;
    bool polling, niced;
  } cases[] = {
      {1, 1, true, false},  {4, 1, true, false},  {6, 2, true, false},  // 12 workers and 2 relays on 15 processors
      {8, 2, true, true},   // the workers outnumber the processors and yield to the relays
      {12, 3, true, true},  // the most files that still poll: 12 + 3 relays
      {13, 4, false, true}, {15, 4, false, true}, {30, 4, false, true}, {128, 4, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    const placement p = choose_placement(c.files, 15, true);
    EXPECT_EQ(p.relay_threads, c.relays);
    EXPECT_FALSE(p.pin_pairs);
    EXPECT_EQ(p.window, max_window);
    EXPECT_EQ(p.poll_us > 0, c.polling);
    EXPECT_EQ(p.worker_nice > 0, c.niced);
  }
}

TEST(choose_placement, any_machine_gets_a_layout_its_relays_and_processors_can_hold) {
  for (int cores = 1; cores <= 64; ++cores) {
    for (int files = 1; files <= 128; ++files) {
      SCOPED_TRACE(std::to_string(files) + " files on " + std::to_string(cores) + " cores");
      const placement p = choose_placement(files, cores);
      // Every relay thread owns a file, and the socket group has room for each.
      ASSERT_GE(p.relay_threads, 1);
      ASSERT_LE(p.relay_threads, std::min(files, max_relay_threads));
      // Polling takes a processor per poller: only where the pairs and the relays have theirs.
      if (p.poll_us > 0) {
        ASSERT_TRUE(p.pin_pairs);
        ASSERT_LE(files + p.relay_threads, cores);
      }
      if (p.pin_pairs) {
        ASSERT_LE(files, cores);
      }
      ASSERT_GE(p.worker_nice, 0);
      if (2 * files + p.relay_threads <= cores) {
        ASSERT_EQ(p.worker_nice, 0) << "workers with processors to spare";
      }
      ASSERT_EQ(p.window, 1) << "one frame in flight has no window";
      const placement pipelined = choose_placement(files, cores, true);
      ASSERT_FALSE(pipelined.pin_pairs) << "a pipelined file's workers on one processor";
      ASSERT_GE(pipelined.window, 1);
      ASSERT_LE(pipelined.window, max_window) << "a window the workers refuse";
      ASSERT_EQ(pipelined.relay_threads, p.relay_threads);
      if (pipelined.poll_us > 0) {
        ASSERT_LE(files + pipelined.relay_threads, cores) << "more polling pairs and relays than processors";
      }
    }
  }
}

}  // namespace
