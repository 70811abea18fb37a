// The rules of sending a request again, as the relay threads apply them: the
// wait for a reply, the round trips it is learnt from, the request slots.
#include "retransmission.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Marks the estimate as sampled, so the wait is worked out from srtt and rttvar; a default
// round_trips stands for no sample yet.
round_trips estimate(double srtt, double rttvar) { return {true, srtt, rttvar}; }

TEST(reply_timeout, grows_with_each_try_from_the_estimate_up_to_its_cap_within_a_quarter_either_way) {
  const struct {
    const char* what;
    round_trips trips;
    // Counts from 1, and each further try doubles the wait: without a sample, try 5 would give 0.2
    // * 16 = 3.2, which the cap cuts to 2.0.
    int tries;
    double wait;  // before the spread
  } cases[] = {
      {"no round trip yet: the shortest wait", {}, 1, 0.2},
      {"doubled with the second try", {}, 2, 0.4},
      {"and the third", {}, 3, 0.8},
      {"up to the longest wait", {}, 5, 2.0},
      {"and no further", {}, 8, 2.0},
      {"tries far past the limit do not overflow", {}, 1000, 2.0},
      {"quick round trips keep the shortest wait", estimate(0.01, 0.001), 1, 0.2},
      {"srtt + 4 x rttvar", estimate(0.1, 0.05), 1, 0.3},
      {"doubled from there", estimate(0.1, 0.05), 2, 0.6},
      {"an estimate past the cap is waited for whole", estimate(1.0, 0.5), 1, 3.0},
      {"but not doubled", estimate(1.0, 0.5), 4, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One state is carried through all the draws of a case; it has to change from call to call, or
    // every draw would give the same wait.
    std::uint32_t jitter = 1;
    bool below = false, above = false;
    for (int draw = 0; draw < 200; ++draw) {
      const double wait = reply_timeout(c.trips, c.tries, jitter);
      // The lower bound is included and the upper one is not: a nominal 0.2 may come out anywhere
      // from 0.15 up to just under 0.25.
      ASSERT_GE(wait, 0.75 * c.wait);
      ASSERT_LT(wait, 1.25 * c.wait);
      // The bounds alone would also pass for a wait that is never spread, so draws on both sides
      // of the nominal wait are required.
      below = below || wait < c.wait;
      above = above || wait > c.wait;
    }
    EXPECT_TRUE(below && above) << "the waits are spread both ways";
  }
}

TEST(reply_timeout, relays_with_their_own_jitter_do_not_wait_in_step) {
  std::uint32_t first = 1, second = 2;
  int same = 0;
  for (int draw = 0; draw < 100; ++draw)
    if (reply_timeout({}, 1, first) == reply_timeout({}, 1, second)) ++same;
  // Doubles are compared exactly, and a single equal pair among the 100 draws fails the test.
  EXPECT_EQ(same, 0);
}

TEST(round_trips, the_first_sets_the_estimate_and_a_sudden_slow_one_lengthens_the_wait_past_it) {
  round_trips trips;
  take_round_trip(trips, 0.04);
  EXPECT_TRUE(trips.sampled);
  EXPECT_DOUBLE_EQ(trips.srtt, 0.04);
  // The first sample sets the deviation to half of itself: 0.04 / 2 = 0.02.
  EXPECT_DOUBLE_EQ(trips.rttvar, 0.02);
  // Steady round trips: the estimate settles on them, the deviation fades.
  for (int n = 0; n < 200; ++n) take_round_trip(trips, 0.01);
  EXPECT_NEAR(trips.srtt, 0.01, 1e-6);
  EXPECT_NEAR(trips.rttvar, 0, 1e-6);
  // One reply takes a second: the next wait covers a round trip that long.
  take_round_trip(trips, 1.0);
  // As srtt stays below 1.0, the deviation has to make up the rest.
  EXPECT_GT(trips.srtt + 4 * trips.rttvar, 1.0);
  EXPECT_LT(trips.srtt, 1.0) << "one slow reply does not make the estimate";
}

TEST(request_slot, is_overdue_only_while_out_and_only_from_its_deadline) {
  request_slot slot;
  EXPECT_FALSE(is_overdue(slot, 100.0)) << "nothing out";
  note_sent(slot, 1, 10.0, 0.5);
  EXPECT_TRUE(slot.out);
  EXPECT_FALSE(is_overdue(slot, 10.4));
  // The deadline itself counts as overdue: 10.0 + 0.5 = 10.5, a sum that doubles hold exactly.
  EXPECT_TRUE(is_overdue(slot, 10.5));
  note_sent(slot, 2, 10.5, 1.0);
  EXPECT_EQ(slot.tries, 2);
  // 11.0 is past the first deadline of 10.5 but before the new one, 10.5 + 1.0 = 11.5.
  EXPECT_FALSE(is_overdue(slot, 11.0)) << "sent again: a new deadline";
  round_trips trips;
  take_slot_reply(slot, trips, 11.2);
  EXPECT_FALSE(slot.out);
  EXPECT_FALSE(is_overdue(slot, 100.0)) << "answered";
}

TEST(request_slot, only_a_reply_to_a_request_sent_once_is_taken_for_a_round_trip) {
  const struct {
    int tries;
    bool sampled;
  } cases[] = {{1, true}, {2, false}, {8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tries);
    request_slot slot;
    note_sent(slot, c.tries, 5.0, 0.2);
    round_trips trips;
    take_slot_reply(slot, trips, 5.03);
    EXPECT_EQ(trips.sampled, c.sampled) << "a reply to a repeated request may answer any of its tries";
    if (c.sampled) {
      // 5.03 - 5.0 is not exactly 0.03 in doubles, hence the tolerance.
      EXPECT_NEAR(trips.srtt, 0.03, 1e-9);
    }
  }
}

TEST(queued_limit, reads_past_every_reply_a_socket_can_hold) {
  // The largest case, 128 files with 2 requests each and 40 repeats, needs a limit above 2 * 128 *
  // 2 + 40 = 552.
  for (const int files : {1, 32, 128})
    for (const int requests : {1, 2})
      for (const int repeats : {1, 40}) {
        // A reply and a stale reply to every request out, and the repeats of one look.
        EXPECT_GT(queued_limit(files, requests, repeats), 2 * files * requests + repeats);
        EXPECT_GT(queued_limit(files + 1, requests, repeats), queued_limit(files, requests, repeats));
      }
}

}  // namespace
