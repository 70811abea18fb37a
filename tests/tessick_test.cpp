// tessick, the encoder worker, as the coordinator drives it: encode requests
// in, encoded replies out, malformed datagrams dropped.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <climits>
#include <string>
#include <vector>

#include "reference_codec.h"
#include "worker_session.h"

using namespace korvane;

namespace {

// A failed reply carries a negative error code in size, so it becomes an empty packet here instead
// of a pointer range running backwards. An unexpected failure then shows up as a mismatch with the
// expected packet.
bytes packet_of(const encoded_reply_view& view) {
  return view.failed ? bytes{} : bytes(view.packet, view.packet + view.size);
}

struct tessick_session : worker_session {
  // The ready message is consumed here, so the first message a test receives is a reply to its own
  // request. The check is an EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  tessick_session(int worker_port, int coordinator_port)
      : worker_session(TESSICK_BIN, worker_port, coordinator_port, 3) {
    EXPECT_TRUE(receive_ready(*this, encoder_role, 3));
  }
};

TEST(tessick, frames_become_the_packets_of_a_default_encoder_at_the_header_bitrate) {
  tessick_session session(41200, 41201);
  constexpr int frames = 8;
  // An Opus encoder carries state from frame to frame, so packet k depends on the frames before
  // it. The worker must therefore encode all eight frames in order with one encoder to match.
  const std::vector<bytes> expected = reference_packets(2880, frames, 5760);
  // Less room, 3828 bytes, gives the same packets: the room never binds at these settings.
  EXPECT_EQ(reference_packets(2880, frames, 3828), expected);
  for (int k = 0; k < frames; ++k) {
    SCOPED_TRACE(k);
    const bytes request = encode_request(coordinator_header(3, k), sample_frame(2880, k));
    // 36 header bytes, nine fields of 4, plus 2880 samples x 2 channels x 2 bytes = 11520 of PCM.
    ASSERT_EQ(request.size(), 11556u);
    send_to_worker(session, request);
    const bytes reply = receive_message(session);
    const encoded_reply_view view = parsed_reply<encoded_reply_view>(reply);
    // 41 is the type byte, the 36 echoed header bytes and the 4-byte packet size; the packet
    // follows.
    EXPECT_EQ(reply.size(), 41u + static_cast<std::size_t>(view.size));
    EXPECT_EQ(reply[0], 'E');
    EXPECT_TRUE(std::equal(request.begin(), request.begin() + header_bytes, reply.begin() + 1));
    EXPECT_EQ(packet_of(view), expected[k]);
    EXPECT_EQ(opus_packet_get_nb_samples(view.packet, view.size, 48000), 2880);
  }
  EXPECT_EQ(kill_worker(session).status, 0);
}

TEST(tessick, reply_echoes_all_nine_header_fields_whatever_their_values) {
  // application and bitrate set up the encoder, so each header gets a worker of its own.
  const std::vector<frame_header> headers = {
      {{2880, 48000, 2, 2049, 64000, 2880, 5760}, 3, 0},
      {{2880, 48000, 2, 2048, 6000, -1, INT_MAX}, 127, INT_MAX},
      {{960, 48000, 2, 2051, 510000, INT_MIN, 1276}, -1, INT_MIN},
      {{480, 48000, 2, 2049, OPUS_AUTO, 0x12345678, 11959}, 0x0a0b0c0d, 0x01020304},
      {{2880, 24000, 1, 2049, 1, 0, 5760}, INT_MIN, -7},
  };
  // Five headers take the port pairs from 41202 to 41211, clear of the next test's 41220.
  int port = 41202;
  for (const frame_header& header : headers) {
    SCOPED_TRACE("frame_id " + std::to_string(header.frame_id));
    tessick_session session(port, port + 1);
    port += 2;
    const std::vector<std::int16_t> samples(
        static_cast<std::size_t>(header.params.frame_size) * static_cast<std::size_t>(header.params.channels), 1000);
    const bytes request = encode_request(header, samples);
    send_to_worker(session, request);
    const bytes reply = receive_message(session);
    const encoded_reply_view view = parsed_reply<encoded_reply_view>(reply);
    EXPECT_FALSE(view.failed);
    EXPECT_EQ(view.header, header);
    // The raw bytes are compared as well as the parsed header, starting after the reply's type
    // byte, so the echo is checked without relying on the parser.
    EXPECT_TRUE(std::equal(request.begin(), request.begin() + header_bytes, reply.begin() + 1));
    // The count is per channel at the rate passed in, so it has to be the header's own: the last
    // case, 2880 samples at 24000 Hz, lasts 120 ms and would count as 5760 at 48000.
    EXPECT_EQ(opus_packet_get_nb_samples(view.packet, view.size, header.params.sample_rate), header.params.frame_size);
    EXPECT_EQ(kill_worker(session).status, 0);
  }
}

TEST(tessick, requests_sent_together_are_answered_in_order_each_with_its_own_chunk_id) {
  tessick_session session(41220, 41221);
  constexpr int frames = 6;
  const std::vector<bytes> expected = reference_packets(2880, frames, 5760);
  // All six requests go out before any reply is read, so they can queue at the worker. The
  // frame_id then shows the order of the replies, and the packet bytes show that the frames also
  // passed through the encoder in that order.
  for (int k = 0; k < frames; ++k)
    send_to_worker(session, encode_request(coordinator_header(3, k), sample_frame(2880, k)));
  for (int k = 0; k < frames; ++k) {
    SCOPED_TRACE(k);
    const bytes reply = receive_message(session);
    const encoded_reply_view view = parsed_reply<encoded_reply_view>(reply);
    EXPECT_EQ(view.header.frame_id, k);
    EXPECT_EQ(packet_of(view), expected[k]);
  }
  EXPECT_EQ(kill_worker(session).status, 0);
}

TEST(tessick, packets_keep_to_max_packet_size_and_never_pass_11959_bytes) {
  tessick_session session(41222, 41223);
  // Each pair is the limit requested and the size the packet must keep to. They differ only for
  // INT_MAX, where 11959 applies: with the 41 bytes ahead of the packet, that makes a reply of
  // 12000 bytes.
  const std::vector<std::pair<std::int32_t, int>> limits = {{200, 200}, {INT_MAX, 11959}, {5760, 5760}};
  std::int32_t chunk = 0;
  for (const auto& [max_packet_size, limit] : limits) {
    SCOPED_TRACE(max_packet_size);
    frame_header header = coordinator_header(3, chunk++);
    header.params.max_packet_size = max_packet_size;
    send_to_worker(session, encode_request(header, sample_frame(2880, 0)));
    const bytes reply = receive_message(session);
    const encoded_reply_view view = parsed_reply<encoded_reply_view>(reply);
    // This has to stop the test: a failed reply's negative size would pass the upper bound below.
    ASSERT_FALSE(view.failed);
    EXPECT_LE(view.size, limit);
  }
  // A fresh encoder under the 200-byte limit codes the first frame the same way.
  const bytes first = reference_packets(2880, 1, 200)[0];
  tessick_session fresh(41224, 41225);
  frame_header header = coordinator_header(3, 0);
  header.params.max_packet_size = 200;
  send_to_worker(fresh, encode_request(header, sample_frame(2880, 0)));
  const bytes reply = receive_message(fresh);
  EXPECT_EQ(packet_of(parsed_reply<encoded_reply_view>(reply)), first);
  EXPECT_EQ(kill_worker(session).status, 0);
  EXPECT_EQ(kill_worker(fresh).status, 0);
}

TEST(tessick, frame_that_cannot_be_encoded_gives_the_encoding_message_and_a_failure_reply) {
  tessick_session session(41226, 41227);
  // Both headers have an application, rate and bitrate that an encoder can be set up with, so the
  // failure comes from the encode call. At 48000 Hz the shortest Opus frame is 120 samples, so 100
  // is refused.
  const std::vector<std::pair<std::string, frame_header>> cases = {
      {"100 samples is no Opus frame size", {{100, 48000, 2, 2049, 64000, 2880, 5760}, 3, 1}},
      {"no room for a packet", {{2880, 48000, 2, 2049, 64000, 2880, 0}, 3, 2}},
  };
  for (const auto& [what, header] : cases) {
    SCOPED_TRACE(what);
    // The factor 2 is the channel count in both headers. The PCM length therefore agrees with the
    // header, and the request is well formed although it cannot be encoded.
    const std::vector<std::int16_t> samples(static_cast<std::size_t>(header.params.frame_size) * 2, 0);
    send_to_worker(session, encode_request(header, samples));
    const bytes reply = receive_message(session);
    ASSERT_EQ(reply.size(), 41u);
    const encoded_reply_view view = parsed_reply<encoded_reply_view>(reply);
    EXPECT_TRUE(view.failed);
    // The size field holds the Opus error code, -1, in place of a length, and no packet follows
    // it.
    EXPECT_EQ(view.size, OPUS_BAD_ARG);
    EXPECT_EQ(view.header, header);
  }
  // The worker goes on serving.
  send_to_worker(session, encode_request(coordinator_header(3, 3), sample_frame(2880, 0)));
  const bytes last = receive_message(session);
  EXPECT_FALSE(parsed_reply<encoded_reply_view>(last).failed);
  // The output is matched whole: one line for each of the two failed requests, and nothing for the
  // good one after them.
  const run_result& result = kill_worker(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Error while encoding: -1\nError while encoding: -1\n");
}

TEST(tessick, first_request_the_library_cannot_set_up_ends_the_worker_with_status_1) {
  const std::vector<std::tuple<std::string, parameter_list, std::string>> cases = {
      {"unknown application",
       {2880, 48000, 2, 1234, 64000, 2880, 5760},
       "failed to create an encoder: invalid argument\n"},
      {"44100 Hz", {2880, 44100, 2, 2049, 64000, 2880, 5760}, "failed to create an encoder: invalid argument\n"},
      {"negative bitrate",
       {2880, 48000, 2, 2049, -5, 2880, 5760},
       "failed to set the bitrate (-5): invalid argument\n"},
  };
  int port = 41228;
  for (const auto& [what, params, message] : cases) {
    SCOPED_TRACE(what);
    tessick_session session(port, port + 1);
    port += 2;
    frame_header header{params, 3, 0};
    // 5760 samples are 2880 x 2 channels, as all three headers announce, so the request is not
    // dropped as malformed and reaches the encoder setup.
    send_to_worker(session, encode_request(header, std::vector<std::int16_t>(5760, 0)));
    // The worker is waited for, not killed, because it has to end by itself with status 1. It must
    // also leave no reply behind, which the last check of the loop covers.
    const run_result& result = wait_for(session.child, exit_timeout_ms);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, message);
    EXPECT_TRUE(nothing_queued(session));
  }
}

TEST(tessick, malformed_requests_are_dropped_and_a_valid_request_still_gets_its_reply) {
  tessick_session session(41240, 41241);
  constexpr int small_frame = 120;  // 2.5 ms, 516-byte requests: every truncation is tried
  const std::vector<std::int16_t> samples = sample_frame(small_frame, 0);
  frame_header good = coordinator_header(3, 0);
  good.params.frame_size = small_frame;
  const bytes valid = encode_request(good, samples);
  // The arguments are in a different order from the wire, where sample_rate at offset 4 comes
  // before channels at offset 8. The PCM is left as it was, so each result is still 516 bytes
  // long.
  auto with_params = [&](std::int32_t frame_size, std::int32_t channels, std::int32_t sample_rate) {
    bytes request = valid;
    put_i32(request.data(), frame_size);
    put_i32(request.data() + 4, sample_rate);
    put_i32(request.data() + 8, channels);
    return request;
  };
  std::vector<malformed_case> cases;
  // n runs from 0, an empty datagram, to 515, one byte short of the valid request.
  for (std::size_t n = 0; n < valid.size(); ++n)
    cases.push_back({"truncated to " + std::to_string(n), bytes(valid.begin(), valid.begin() + n)});
  bytes longer = valid;
  longer.push_back(0);
  cases.push_back({"one byte too long", longer});
  cases.push_back({"frame_size 0", with_params(0, 2, 48000)});
  cases.push_back({"negative frame_size", with_params(-120, 2, 48000)});
  // The two signs cancel: -120 x -2 = 240 samples, exactly the PCM present, so the length alone
  // cannot reveal this one.
  cases.push_back({"negative frame_size and channels", with_params(-120, -2, 48000)});
  // 121 x 2 samples need 484 bytes, but only 480 follow the header.
  cases.push_back({"PCM longer than the datagram", with_params(121, 2, 48000)});
  // 5982 is the number of 2-byte samples that fit in 12000 bytes after the 36-byte header; 2992 x
  // 2 = 5984 is just past it.
  cases.push_back({"frame_size x channels above 5982", with_params(2992, 2, 48000)});
  // INT_MAX x 2 does not fit in 32 bits, so a size check done in that width would overflow.
  cases.push_back({"largest frame_size", with_params(INT_MAX, 2, 48000)});
  bytes oversized(13000, 0);
  std::copy(valid.begin(), valid.end(), oversized.begin());
  cases.push_back({"longer than 12000 bytes", oversized});
  // The encoder, made on the first valid request, fixes the rates.
  cases.push_back({"other sample_rate", with_params(small_frame, 2, 24000)});
  // 240 mono samples fill the same 480 bytes as 120 stereo ones, so the length agrees and only the
  // changed channel count is wrong.
  cases.push_back({"other channels", with_params(240, 1, 48000)});

  // Builds a good request that differs only in frame_id, so that its reply can be told from the
  // others.
  auto valid_request = [&](std::int32_t chunk) {
    frame_header next = good;
    next.frame_id = chunk;
    return encode_request(next, samples);
  };
  expect_each_dropped(session, cases, valid_request, encoded_reply_type);
  // The 13-byte request is the truncation with n = 13. The line is searched for, not matched
  // whole, as the other dropped requests may have lines of their own.
  EXPECT_NE(session.child.result.out.find(
                "tessick (port 41240): dropped a request of 13 bytes: not a well-formed encode request\n"),
            std::string::npos);
}

}  // namespace
