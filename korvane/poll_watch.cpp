/*
 * Compares each reply's smoothed round trip with a running minimum.
 */
#include "poll_watch.h"

namespace korvane {

bool round_trips_grew(poll_watch& watch, double srtt) {
  if (++watch.replies < poll_warm_up_replies) return false;
  if (watch.quickest == 0 || srtt < watch.quickest) watch.quickest = srtt;
  // With quickest at 0.25 ms, only estimates above 1 ms count; any other restarts the count.
  watch.grown_replies = srtt > grown_factor * watch.quickest ? watch.grown_replies + 1 : 0;
  return watch.grown_replies >= grown_replies_to_stop;
}

}  // namespace korvane
