// When a relay stops polling: round trips that grow and stay grown, not a
// single slow one, and none before the estimate has warmed up.
#include "poll_watch.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvane;

namespace {

// Feeds the estimates in turn. Result: the reply (from 1) at which the
// watch said stop, 0 when it never did.
int stopped_at(const std::vector<double>& estimates) {
  poll_watch watch;
  for (std::size_t n = 0; n < estimates.size(); ++n)
    if (round_trips_grew(watch, estimates[n])) return static_cast<int>(n) + 1;
  return 0;
}

// count estimates of seconds each, after those of before.
std::vector<double> then(std::vector<double> before, int count, double seconds) {
  before.insert(before.end(), static_cast<std::size_t>(count), seconds);
  return before;
}

TEST(round_trips_grew, grown_and_staying_so) {
  const std::vector<double> steady = then({}, 100, 0.0003);
  const struct {
    const char* what;
    std::vector<double> estimates;
    int stop;  // the reply at which it stops, 0: never
  } cases[] = {
      {"steady round trips", steady, 0},
      {"grown fivefold", then(steady, 40, 0.0015), 100 + grown_replies_to_stop},
      {"grown, but not past the factor", then(steady, 40, 0.0011), 0},
      {"a slow stretch too short", then(then(steady, grown_replies_to_stop - 1, 0.01), 40, 0.0003), 0},
      {"slow from the start: the quickest is learnt after the warm-up", then(then({}, 40, 0.01), 40, 0.01), 0},
      {"the warm-up's estimates count for nothing", then(then({}, poll_warm_up_replies - 1, 0.00001), 40, 0.001), 0},
      {"the quickest is the smallest seen", then(then(then({}, 40, 0.001), 40, 0.0002), 40, 0.001),
       80 + grown_replies_to_stop},
  };
  for (const auto& c : cases) EXPECT_EQ(stopped_at(c.estimates), c.stop) << c.what;
}

}  // namespace
