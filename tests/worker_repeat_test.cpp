// A request sent again (the coordinator's retry after a lost reply) gets the
// very reply it got the first time, and the worker's codec sees its frame only
// once: what follows is what a worker that saw each frame once gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reference_codec.h"
#include "worker_session.h"

using namespace korvane;

namespace {

constexpr int frames = 4;

struct worker_kind {
  const char* program;                             // the binary
  std::uint8_t role;                               // its ready message's role letter
  int port_base;                                   // this suite's ports for it: port_base .. port_base + 19
  std::function<bytes(std::int32_t)> request;      // the request for frame frame_id of file 3
  std::function<bytes(std::int32_t)> bad_request;  // one for frame_id that the codec fails on
  std::string codec_failure;                       // the line the worker prints for it
};

std::vector<worker_kind> both_workers() {
  const std::vector<bytes> packets = reference_packets(2880, frames, 5760);
  return {
      {TESSICK_BIN, encoder_role, 41550,
       [](std::int32_t k) { return encode_request(coordinator_header(3, k), sample_frame(2880, k)); },
       [](std::int32_t k) {
         frame_header header = coordinator_header(3, k);
         header.params.frame_size = 100;  // no Opus frame size
         return encode_request(header, std::vector<std::int16_t>(200, 0));
       },
       "Error while encoding: -1\n"},
      {MIRREL_BIN, decoder_role, 41570,
       [packets](std::int32_t k) { return decode_request(coordinator_header(3, k), packets[k]); },
       // Code 3 with a frame count of 0: the library rejects the packet.
       [](std::int32_t k) {
         return decode_request(coordinator_header(3, k), bytes{0xff, 0x00});
       },
       "Error while decoding: -4\n"},
  };
}

struct started_worker : worker_session {
  started_worker(const worker_kind& kind, int port) : worker_session(kind.program, port, port + 1, 3) {
    EXPECT_TRUE(receive_ready(*this, kind.role, 3));
  }
};

bytes answer(worker_session& session, const bytes& request) {
  send_to_worker(session, request);
  return receive_message(session);
}

TEST(worker_repeat, repeated_request_gets_the_same_reply_and_the_next_frame_codes_as_if_sent_once) {
  // Each frame sent once, in order, to a worker of its own: what the replies must be.
  const std::vector<std::vector<std::int32_t>> sequences = {
      {0, 0, 1, 2, 3},
      {0, 1, 1, 1, 2, 3, 3},
  };
  for (const worker_kind& kind : both_workers()) {
    SCOPED_TRACE(kind.program);
    started_worker once(kind, kind.port_base);
    std::vector<bytes> expected;
    for (std::int32_t k = 0; k < frames; ++k) expected.push_back(answer(once, kind.request(k)));
    EXPECT_EQ(kill_worker(once).status, 0);

    int port = kind.port_base + 2;
    for (const std::vector<std::int32_t>& sequence : sequences) {
      started_worker session(kind, port);
      port += 2;
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        const std::int32_t k = sequence[i];
        SCOPED_TRACE("request " + std::to_string(i) + ", frame_id " + std::to_string(k));
        const bytes reply = answer(session, kind.request(k));
        ASSERT_GT(reply.size(), static_cast<std::size_t>(reply_fixed_bytes));
        EXPECT_TRUE(reply == expected[static_cast<std::size_t>(k)]) << "the reply differs from the once-sent worker's";
      }
      const run_result& result = kill_worker(session);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST(worker_repeat, repeated_request_that_the_codec_failed_gets_the_same_failure_reply_without_a_second_try) {
  for (const worker_kind& kind : both_workers()) {
    SCOPED_TRACE(kind.program);
    started_worker session(kind, kind.port_base + 10);
    const bytes first_frame = answer(session, kind.request(0));
    const bytes failure = answer(session, kind.bad_request(1));
    ASSERT_EQ(failure.size(), static_cast<std::size_t>(reply_fixed_bytes));
    EXPECT_LT(get_i32(failure.data() + 37), 0);
    EXPECT_EQ(answer(session, kind.bad_request(1)), failure);
    EXPECT_EQ(answer(session, kind.bad_request(1)), failure);
    // The next frame is answered as by a worker that was sent each request once.
    const bytes next = answer(session, kind.request(2));
    const run_result& result = kill_worker(session);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kind.codec_failure) << "the codec must have run once for the failed frame";

    started_worker once(kind, kind.port_base + 12);
    EXPECT_EQ(answer(once, kind.request(0)), first_frame);
    EXPECT_EQ(answer(once, kind.bad_request(1)), failure);
    EXPECT_TRUE(answer(once, kind.request(2)) == next) << "the reply differs from the once-sent worker's";
    EXPECT_EQ(kill_worker(once).status, 0);
  }
}

}  // namespace
