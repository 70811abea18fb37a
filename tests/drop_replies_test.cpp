// The loss-injection library drop_replies, preloaded into real workers: it
// drops every Nth reply of a worker, never its ready message, the same
// replies on every run of a worker and other replies for a worker on another
// port, and leaves programs other than the workers alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loss_injection.h"
#include "worker_session.h"

using namespace korvane;

namespace {

constexpr int requests = 9;

struct worker_kind {
  const char* program;      // the binary
  const char* name;         // its program name, the one the library acts in
  std::uint8_t role;        // its ready message's role letter
  std::uint8_t reply_type;  // byte 0 of its replies
  int port_base;            // this suite's ports for it: port_base .. port_base + 24
};

const worker_kind both_workers[] = {
    {TESSICK_BIN, "tessick", encoder_role, encoded_reply_type, 41600},
    {MIRREL_BIN, "mirrel", decoder_role, decoded_reply_type, 41625},
};

// A small request for frame frame_id of file 3, so that all of them fit the
// sockets' buffers at once.
bytes small_request(const worker_kind& kind, std::int32_t frame_id) {
  frame_header header = coordinator_header(3, frame_id);
  if (kind.role == decoder_role) return decode_request(header, bytes{0xfc, 0xff, 0xfe});  // 20 ms of stereo
  header.params.frame_size = 120;                                                         // 2.5 ms
  return encode_request(header, sample_frame(120, frame_id));
}

// Starts the worker at port under argument 0 argv0 with DROP_EVERY_NTH_REPLY
// every_nth, takes its ready message, sends requests 0 .. requests-1 and the
// kill message, and once the worker has ended takes expected_replies replies.
// Result: their chunk_ids, in arrival order; a test failure when the ready
// message does not come first or more replies come than expected.
std::vector<std::int32_t> answered_chunks(const worker_kind& kind, const std::string& argv0, int port, int every_nth,
                                          int expected_replies) {
  worker_session session(program_spec{kind.program, {}, "", argv0, drop_replies_environment(every_nth)}, port, port + 1,
                         3);
  EXPECT_TRUE(receive_ready(session, kind.role, 3)) << "no ready message first";
  for (std::int32_t k = 0; k < requests; ++k) send_to_worker(session, small_request(kind, k));
  // Every reply has gone out once the worker has ended: no wait decides what was dropped.
  const run_result& result = kill_worker(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  std::vector<std::int32_t> chunks;
  for (int i = 0; i < expected_replies; ++i) {
    const bytes reply = receive_message(session);
    if (reply.empty()) break;
    EXPECT_EQ(reply[0], kind.reply_type);
    EXPECT_GT(reply.size(), static_cast<std::size_t>(reply_fixed_bytes));
    chunks.push_back(reply.size() >= reply_fixed_bytes ? read_header(reply.data() + 1).frame_id : -1);
  }
  EXPECT_TRUE(nothing_queued(session)) << "more replies than expected";
  return chunks;
}

std::vector<std::int32_t> all_but(const std::vector<std::int32_t>& dropped) {
  std::vector<std::int32_t> kept;
  for (std::int32_t k = 0; k < requests; ++k)
    if (std::find(dropped.begin(), dropped.end(), k) == dropped.end()) kept.push_back(k);
  return kept;
}

std::vector<std::int32_t> dropped_of(const std::vector<std::int32_t>& kept) {
  std::vector<std::int32_t> dropped;
  for (std::int32_t k = 0; k < requests; ++k)
    if (std::find(kept.begin(), kept.end(), k) == kept.end()) dropped.push_back(k);
  return dropped;
}

TEST(drop_replies, every_nth_reply_is_dropped_and_the_ready_message_never) {
  struct row {
    int every_nth;  // DROP_EVERY_NTH_REPLY
    int kept;       // replies that arrive of the nine
  };
  const std::vector<row> rows = {{0, 9}, {1, 0}, {3, 6}, {9, 8}};
  for (const worker_kind& kind : both_workers) {
    int port = kind.port_base;
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(kind.name) + ", every " + std::to_string(r.every_nth) + "th");
      const std::vector<std::int32_t> chunks = answered_chunks(kind, kind.name, port, r.every_nth, r.kept);
      port += 2;
      ASSERT_EQ(static_cast<int>(chunks.size()), r.kept);
      if (r.every_nth == 0 || r.kept == 0) continue;
      // The dropped ones lie every_nth apart, the first among the first every_nth.
      const std::vector<std::int32_t> dropped = dropped_of(chunks);
      ASSERT_FALSE(dropped.empty());
      EXPECT_LT(dropped.front(), r.every_nth);
      std::vector<std::int32_t> spaced;
      for (std::int32_t k = dropped.front(); k < requests; k += r.every_nth) spaced.push_back(k);
      EXPECT_EQ(dropped, spaced);
      EXPECT_EQ(chunks, all_but(dropped)) << "the replies that pass keep their order";
    }
  }
}

TEST(drop_replies, a_worker_drops_the_same_replies_each_run_and_one_on_the_next_port_others) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    const int port = kind.port_base + 10;
    const std::vector<std::int32_t> first = answered_chunks(kind, kind.name, port, 3, 6);
    const std::vector<std::int32_t> again = answered_chunks(kind, kind.name, port, 3, 6);
    const std::vector<std::int32_t> next_port = answered_chunks(kind, kind.name, port + 2, 3, 6);
    EXPECT_EQ(again, first);
    EXPECT_NE(next_port, first) << "workers on ports 2 apart drop in lock-step";
  }
}

TEST(drop_replies, programs_of_other_names_lose_nothing) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    const std::vector<std::int32_t> chunks = answered_chunks(kind, "worker", kind.port_base + 20, 1, requests);
    EXPECT_EQ(chunks, all_but({}));
  }
}

}  // namespace
