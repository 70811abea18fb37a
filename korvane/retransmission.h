// Requests sent again: a request without a reply is sent again, header and
// payload unchanged, since datagrams can be lost (a full receive buffer drops
// them silently). The wait for a reply is learnt from the round trips seen, in
// the manner of TCP's estimator (srtt + 4 x rttvar), doubled with every try
// and spread a little; after max_request_tries the file fails. The rules are
// pure functions over plain values; the relay threads apply them.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

namespace korvane {

constexpr double min_reply_timeout = 0.2;      // seconds, the shortest wait for a reply
constexpr double max_reply_timeout = 2.0;      // seconds, the longest wait between two tries
constexpr int max_request_tries = 8;           // sends of one request before its file fails
constexpr double retry_check_interval = 0.05;  // seconds between two looks for overdue replies

// Round trips seen so far (requests answered at their first try).
struct round_trips {
  bool sampled = false;  // false until the first round trip
  double srtt = 0;       // smoothed round trip, seconds
  double rttvar = 0;     // its smoothed deviation, seconds
};

// A request out to one worker of a file, kept as it went so that it can be
// sent again as it stands.
struct request_slot {
  bool out = false;                   // a request waits for its reply
  bool waiting = false;               // built, not sent yet: its worker has as many frames as it may take
  std::int32_t frame_id = 0;          // the frame it carries
  int tries = 0;                      // times it has been sent
  bool alone = true;                  // nothing else was out at its worker when it was first sent, so
                                      // that no lost request before it can have held up its reply
  double sent_at = 0;                 // monotonic seconds of its latest send
  double overdue = 0;                 // monotonic seconds from which it is sent again
  timeval released{};                 // time stamp of what sent it first (the file's start or the reply
                                      // that let it go): where its round trip starts in the figures
  int length = 0;                     // bytes of the whole request
  std::vector<std::uint8_t> bytes;    // the request, max_message_bytes; of a whole frame only its header
  const std::uint8_t* pcm = nullptr;  // a whole frame's PCM where it lies (in the file's read-ahead,
                                      // which keeps it until a later frame is asked for), sent after
                                      // the header; null when bytes hold the whole request
};

// Takes in one round trip of sample seconds (>= 0): the first sets the
// estimate, each later one moves it by TCP's gains (1/8 and 1/4).
void take_round_trip(round_trips& trips, double sample);

// How long to wait, in seconds, for the reply to a request sent tries (>= 1)
// times: the round trips' estimate (at least min_reply_timeout), doubled with
// every try up to max_reply_timeout (or the estimate, when that is longer),
// spread by up to a quarter either way by the pseudo-random jitter_state,
// which advances, so that the replies lost in one burst are not asked for
// again in another.
double reply_timeout(const round_trips& trips, int tries, std::uint32_t& jitter_state);

// Notes that the slot's request has been sent, for the tries-th time (>= 1),
// at now (monotonic seconds), with timeout seconds for its reply.
void note_sent(request_slot& slot, int tries, double now, double timeout);

// True when the slot holds a request whose reply is overdue at now.
bool is_overdue(const request_slot& slot, double now);

// The slot's reply came at now: the slot is empty again, and its round trip
// goes into trips unless the request was sent more than once (the reply may
// answer any of the tries) or not alone (a worker codes a window's frames in
// order, so a lost request before it holds its reply up: a round trip that
// long would lengthen every wait, and so every hold-up, in turn).
void take_slot_reply(request_slot& slot, round_trips& trips, double now);

// More datagrams than a relay's socket can hold at any one moment: a reply
// to each request out (files x requests_per_file), each one's stale reply to
// the request before (at most one per request sent again) and the repeats of
// one look, twice over. A socket's queue is first in, first out, so taking
// this many reads everything that was queued when the taking began, even
// while new replies keep coming.
int queued_limit(int files, int requests_per_file, int repeats_per_check);

}  // namespace korvane
