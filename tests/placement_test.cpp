// How a run is laid out on the machine: the layouts chosen by measurement,
// quiet and beside other work, and what every layout must keep to whatever
// the machine.
#include "placement.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "relay_group.h"
#include "wire/worker_window.h"

using namespace korvane;

namespace {

TEST(choose_placement, the_measured_layouts_of_a_quiet_15_core_machine) {
  const struct {
    int files;
    int relays;
    bool pinned, polling;
  } cases[] = {
      {1, 1, true, true},  // one pair on its processor, relay and workers polling
      {4, 1, true, true},     {8, 2, true, true},
      {12, 3, true, true},                           // the most files that still poll: 12 + 3 relays
      {13, 4, true, false},   {15, 4, true, false},  // 4 relay threads for 15 files
      {16, 4, false, false},                         // more files than processors: no pinning
      {128, 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    const placement p = choose_placement(c.files, 15, 15);
    EXPECT_EQ(p.relay_threads, c.relays);
    EXPECT_EQ(p.pin_pairs, c.pinned);
    EXPECT_EQ(p.poll_us > 0, c.polling);
    EXPECT_EQ(p.slice_us, 0) << "the system's slice on a quiet machine";
  }
}

// Pipelined, a file's two workers work at once: never pinned to one
// processor, polling where the default mode's pinned pairs do.
TEST(choose_placement, the_measured_pipelined_layouts_of_a_quiet_15_core_machine) {
  const struct {
    int files;
    int relays;
    bool polling;
  } cases[] = {
      {1, 1, true},   {4, 1, true},   {6, 2, true},   {8, 2, true},
      {12, 3, true},  // the most files that still poll: 12 + 3 relays
      {13, 4, false}, {15, 4, false}, {30, 4, false}, {128, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    const placement p = choose_placement(c.files, 15, 15, true);
    EXPECT_EQ(p.relay_threads, c.relays);
    EXPECT_FALSE(p.pin_pairs);
    EXPECT_EQ(p.window, max_window);
    EXPECT_EQ(p.poll_us > 0, c.polling);
    EXPECT_EQ(p.slice_us, 0);
  }
}

// Beside other work only the processors it leaves free take pinned pairs
// and pollers, and where it holds half of them or more, korvane's threads
// and workers ask for a short slice; the relay threads stay what the
// processors' count gives.
TEST(choose_placement, the_layouts_of_a_busy_15_core_machine) {
  const struct {
    int files;
    int free;  // processors other work leaves free
    bool pipelined;
    int relays;
    bool pinned, polling, sliced;
  } cases[] = {
      // 15 busy loops: neither pinned nor polling, and a short slice
      {1, 0, false, 1, false, false, true},
      {8, 0, false, 2, false, false, true},
      {30, 0, false, 4, false, false, true},
      {1, 0, true, 1, false, false, true},
      {8, 0, true, 2, false, false, true},
      {1, 1, false, 1, true, false, true},  // a processor for the pair, none for the relay beside it
      {1, 2, false, 1, true, true, true},   // one for each
      {1, 2, true, 1, false, true, true},
      {8, 11, false, 2, true, true, false},  // 4 busy loops: 8 pairs and 2 relays still have theirs
      {8, 9, false, 2, true, false, false},
      {8, 7, false, 2, false, false, true},  // more pairs than free processors, half of them taken
      {8, 8, false, 2, true, false, false},
      {8, 9, true, 2, false, false, false},
      {15, 11, false, 4, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.free) + " free" +
                 (c.pipelined ? ", pipelined" : ""));
    const placement p = choose_placement(c.files, 15, c.free, c.pipelined);
    EXPECT_EQ(p.relay_threads, c.relays);
    EXPECT_EQ(p.pin_pairs, c.pinned);
    EXPECT_EQ(p.poll_us > 0, c.polling);
    EXPECT_EQ(p.slice_us > 0, c.sliced);
    if (c.sliced) {
      EXPECT_GE(p.slice_us, 100) << "below the shortest slice the scheduler grants";
    }
  }
}

TEST(choose_placement, any_machine_gets_a_layout_its_relays_and_processors_can_hold) {
  for (int cores = 1; cores <= 64; ++cores) {
    for (int files = 1; files <= 128; ++files) {
      for (const int free : {0, cores / 2, cores}) {
        SCOPED_TRACE(std::to_string(files) + " files on " + std::to_string(cores) + " cores, " + std::to_string(free) +
                     " free");
        const placement p = choose_placement(files, cores, free);
        // Every relay thread owns a file, and the socket group has room for each.
        ASSERT_GE(p.relay_threads, 1);
        ASSERT_LE(p.relay_threads, std::min(files, max_relay_threads));
        ASSERT_EQ(p.relay_threads, relay_threads_for(files, cores)) << "the group is bound before the load is read";
        // Polling takes a processor per poller: only where the pairs and the relays have theirs.
        if (p.poll_us > 0) {
          ASSERT_TRUE(p.pin_pairs);
          ASSERT_LE(files + p.relay_threads, free);
        }
        if (p.pin_pairs) {
          ASSERT_LE(files, free);
        }
        if (free == cores) {
          ASSERT_EQ(p.slice_us, 0) << "a short slice on an idle machine";
        }
        ASSERT_EQ(p.window, 1) << "one frame in flight has no window";
        const placement pipelined = choose_placement(files, cores, free, true);
        ASSERT_FALSE(pipelined.pin_pairs) << "a pipelined file's workers on one processor";
        ASSERT_GE(pipelined.window, 1);
        ASSERT_LE(pipelined.window, max_window) << "a window the workers refuse";
        ASSERT_EQ(pipelined.relay_threads, p.relay_threads);
        if (pipelined.poll_us > 0) {
          ASSERT_LE(files + pipelined.relay_threads, free) << "more polling pairs and relays than free processors";
        }
      }
    }
  }
}

}  // namespace
