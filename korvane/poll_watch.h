// When a relay stops polling during its run. Polling pays only while the
// workers it waits for have processors of their own; when other work comes
// to those processors, the scheduler keeps a polling worker from its
// processor for a slice at a time, and the relay sees its files' round trips
// grow. The relay then blocks on its socket like any other sleeper, for the
// rest of the run. The rule is a pure function over the round trips'
// estimate (retransmission.h).
//
// Measured on 15 processors, 8 files of 20 s laid out for a quiet machine
// (pairs pinned, relays and workers polling) and 15 busy loops started 50 ms
// into the run: 5.5-6.9 s before either check, 1.06-1.23 s with the
// pollers' own check of their yields (udp.h's poll_budget) alone, 1.00-1.12 s
// with this one beside it. Quiet, the estimate stood at 0.23-0.34 ms (its
// smallest 0.23-0.26 ms); polling beside 15 busy loops from the start, at
// 4 ms.
#pragma once

namespace korvane {

// What a relay has seen of its round trips.
struct poll_watch {
  int replies = 0;        // replies taken since the start
  double quickest = 0;    // the smallest smoothed round trip, seconds, once warmed up; 0 before
  int grown_replies = 0;  // replies in a row whose estimate stood past grown_factor x quickest
};

constexpr int poll_warm_up_replies = 32;   // replies before the estimate is trusted
constexpr double grown_factor = 4;         // an estimate this many times the quickest has grown
constexpr int grown_replies_to_stop = 16;  // and stays so this many replies in a row

// Takes the smoothed round trip (seconds, >= 0) after a reply. Result: true
// when the round trips have grown (past grown_factor x the quickest
// estimate seen, for grown_replies_to_stop replies in a row): the relay
// stops polling.
[[nodiscard]] bool round_trips_grew(poll_watch& watch, double srtt);

}  // namespace korvane
