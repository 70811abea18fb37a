/*
 * Lone first-try replies feed an estimate that sets later waits; a slot keeps its wait as an
 * absolute overdue time.
 */
#include "retransmission.h"

#include <algorithm>
#include <cmath>

namespace korvane {

void take_round_trip(round_trips& trips, double sample) {
  if (!trips.sampled) {
    trips = {true, sample, sample / 2};
    return;
  }
  // The deviation goes first, as it is measured against the old srtt: with srtt 0.1, rttvar 0.05
  // and a sample of 0.3, rttvar becomes 0.0875, then srtt 0.125.
  trips.rttvar = 0.75 * trips.rttvar + 0.25 * std::fabs(trips.srtt - sample);
  trips.srtt = 0.875 * trips.srtt + 0.125 * sample;
}

double reply_timeout(const round_trips& trips, int tries, std::uint32_t& jitter_state) {
  const double base = std::max(min_reply_timeout, trips.srtt + 4 * trips.rttvar);
  // The shift stops at 16 so that a high try count cannot overflow it; a base of 0.3 gives 0.3,
  // 0.6, 1.2, then 2.0.
  const double wait =
      std::min(base * static_cast<double>(1 << std::min(tries - 1, 16)), std::max(base, max_reply_timeout));
  jitter_state = jitter_state * 1664525u + 1013904223u;
  return wait * (0.75 + 0.5 * static_cast<double>(jitter_state >> 8) / 16777216.0);
}

void note_sent(request_slot& slot, int tries, double now, double timeout) {
  slot.out = true;
  slot.tries = tries;
  slot.sent_at = now;
  slot.overdue = now + timeout;
}

bool is_overdue(const request_slot& slot, double now) { return slot.out && now >= slot.overdue; }

void take_slot_reply(request_slot& slot, round_trips& trips, double now) {
  if (slot.tries == 1 && slot.alone) take_round_trip(trips, now - slot.sent_at);
  slot.out = false;
}

int queued_limit(int files, int requests_per_file, int repeats_per_check) {
  return 2 * (2 * files * requests_per_file + repeats_per_check) + 16;
}

}  // namespace korvane
