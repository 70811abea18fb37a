// A worker given a window (KORVANE_WORKER_WINDOW=W) codes its frames strictly
// in frame_id order whatever order their requests come in, holding an early
// one until its turn; answers a repeated request from its last W replies
// without coding again; and drops, with a line, a request older than the
// replies it keeps or W or more frames ahead. Its replies are byte for byte
// those of a worker sent each frame once, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reference_codec.h"
#include "worker_session.h"

using namespace korvane;

namespace {

constexpr int frames = 10;  // frame_ids 0 .. 9 are sent

struct worker_kind {
  const char* program;                         // the binary
  const char* name;                            // its program name
  std::uint8_t role;                           // its ready message's role letter
  int port_base;                               // this suite's ports for it: port_base .. port_base + 39
  std::function<bytes(std::int32_t)> request;  // the request for frame frame_id of file 3
};

std::vector<worker_kind> both_workers() {
  const std::vector<bytes> packets = reference_packets(2880, frames, 5760);
  return {
      {TESSICK_BIN, "tessick", encoder_role, 41700,
       [](std::int32_t k) { return encode_request(coordinator_header(3, k), sample_frame(2880, k)); }},
      {MIRREL_BIN, "mirrel", decoder_role, 41740,
       [packets](std::int32_t k) { return decode_request(coordinator_header(3, k), packets[k]); }},
  };
}

struct started_worker : worker_session {
  started_worker(const worker_kind& kind, int port, const std::string& window)
      : worker_session(program_spec{kind.program, {}, "", kind.name, {"KORVANE_WORKER_WINDOW=" + window}}, port,
                       port + 1, 3) {
    EXPECT_TRUE(receive_ready(*this, kind.role, 3));
  }
};

// The replies of a worker sent frames 0 .. frames - 1 once each, in order,
// one at a time: what every window must give.
std::vector<bytes> replies_sent_once(const worker_kind& kind, int port) {
  started_worker once(kind, port, "1");
  std::vector<bytes> replies;
  for (std::int32_t k = 0; k < frames; ++k) {
    send_to_worker(once, kind.request(k));
    replies.push_back(receive_message(once));
  }
  EXPECT_EQ(kill_worker(once).status, 0);
  return replies;
}

TEST(reply_window, frames_are_coded_in_order_whatever_order_their_requests_come_in) {
  const struct {
    const char* what;
    const char* window;                  // KORVANE_WORKER_WINDOW
    std::vector<std::int32_t> requests;  // frame_ids sent, all at once
    std::vector<std::int32_t> replies;   // frame_ids of the replies, in order
    std::vector<std::string> dropped;    // what each line of the worker's output tells, in order
  } cases[] = {
      {"in order, W = 4", "4", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"reordered within the window", "4", {1, 2, 3, 0, 5, 4, 7, 6}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"the first request lost and sent again last", "8", {1, 2, 3, 4, 5, 6, 7, 0}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"repeats answered from the replies kept",
       "4",
       {0, 1, 0, 2, 1, 3, 0, 4, 3, 2},
       {0, 1, 0, 2, 1, 3, 0, 4, 3, 2},
       {}},
      {"an early request sent twice is coded once", "4", {2, 2, 1, 0, 3}, {0, 1, 2, 3}, {}},
      {"too old and too far ahead are dropped",
       "4",
       {0, 1, 2, 3, 4, 0, 9, 5, 2, 8, 6},
       {0, 1, 2, 3, 4, 5, 2, 6},
       {"frame 0: answered before the 4 replies kept, or never", "frame 9: 4 or more frames ahead of frame 5"}},
      {"W = 16 takes 15 early ones", "16", {7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"no window: each request coded as it comes", "1", {0, 1, 1, 2}, {0, 1, 1, 2}, {}},
  };
  for (const worker_kind& kind : both_workers()) {
    SCOPED_TRACE(kind.name);
    const std::vector<bytes> expected = replies_sent_once(kind, kind.port_base);
    int port = kind.port_base + 2;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      started_worker session(kind, port, c.window);
      port += 2;
      for (const std::int32_t k : c.requests) send_to_worker(session, kind.request(k));
      for (std::size_t n = 0; n < c.replies.size(); ++n) {
        const bytes reply = receive_message(session);
        ASSERT_GT(reply.size(), static_cast<std::size_t>(reply_fixed_bytes)) << "reply " << n;
        const std::int32_t k = read_header(reply.data() + 1).frame_id;
        EXPECT_EQ(k, c.replies[n]) << "reply " << n;
        EXPECT_TRUE(k >= 0 && k < frames && reply == expected[static_cast<std::size_t>(k)])
            << "reply " << n << " differs from the once-sent worker's";
      }
      const run_result& result = kill_worker(session);
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(nothing_queued(session)) << "more replies than requests answered";
      std::vector<std::string> lines;
      for (std::size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(result.out.substr(at, end - at));
      ASSERT_EQ(lines.size(), c.dropped.size()) << result.out;
      for (std::size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(
            lines[n].rfind(std::string(kind.name) + " (port " + std::to_string(port - 2) + "): dropped a request", 0),
            0u)
            << lines[n];
        EXPECT_NE(lines[n].find(c.dropped[n]), std::string::npos) << lines[n];
      }
    }
  }
}

TEST(reply_window, a_window_out_of_range_is_told_and_the_worker_takes_one_frame_at_a_time) {
  for (const worker_kind& kind : both_workers()) {
    SCOPED_TRACE(kind.name);
    int port = kind.port_base + 30;
    for (const char* window : {"0", "17", "4x"}) {
      SCOPED_TRACE(window);
      started_worker session(kind, port, window);
      // One frame at a time: frame 1 before frame 0 is coded as it comes.
      send_to_worker(session, kind.request(1));
      const bytes reply = receive_message(session);
      ASSERT_GT(reply.size(), static_cast<std::size_t>(reply_fixed_bytes));
      EXPECT_EQ(read_header(reply.data() + 1).frame_id, 1);
      const run_result& result = kill_worker(session);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, std::string(kind.name) + " (port " + std::to_string(port) + "): KORVANE_WORKER_WINDOW=" +
                                window + ": not a whole number from 1 to 16; one frame at a time\n");
      port += 2;
    }
  }
}

}  // namespace
