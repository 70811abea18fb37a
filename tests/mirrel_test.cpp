// mirrel, the decoder worker, as the coordinator drives it: decode requests
// in, decoded replies out, malformed datagrams dropped.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <climits>
#include <string>
#include <vector>

#include "worker_session.h"

using namespace korvane;

namespace {

// Packets made here by libopus with the coordinator's encoder settings.
bytes opus_packet(int frame_size, int frame_index) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
  bytes packet(5760);
  std::vector<std::int16_t> samples;
  int size = 0;
  // Every pass overwrites packet, so only the one for frame_index is returned; the earlier frames
  // are encoded just for the state they leave in the encoder.
  for (int k = 0; k <= frame_index; ++k) {  // the encoder's history up to this frame
    samples = sample_frame(frame_size, k);
    size = opus_encode(encoder, samples.data(), frame_size, packet.data(), 5760);
  }
  opus_encoder_destroy(encoder);
  EXPECT_GT(size, 0);
  // A negative size is a libopus error code; cast unchecked to size_t it would ask for an enormous
  // vector, so an error gives an empty packet instead.
  packet.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  return packet;
}

// What a fresh decoder gives for packet, frame_size samples per channel at most.
std::vector<std::int16_t> reference_decode(const bytes& packet, int max_frame_size) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(max_frame_size) * 2);
  // The count returned is per channel, so 2880 means 5760 interleaved samples in pcm. An error is
  // negative and leaves the result empty. As the decoder is new, the result matches a worker's
  // only for the first packet that worker decodes.
  const int count =
      opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), max_frame_size, 0);
  opus_decoder_destroy(decoder);
  pcm.resize(static_cast<std::size_t>(count > 0 ? count * 2 : 0));
  return pcm;
}

// Constructing one starts the worker and takes its ready message, so a test's next receive_message
// sees a reply and not the greeting. Each test passes its own pair of ports. EXPECT is used
// because gtest's ASSERT macros return from the function, which a constructor does not allow.
struct mirrel_session : worker_session {
  mirrel_session(int worker_port, int coordinator_port) : worker_session(MIRREL_BIN, worker_port, coordinator_port, 3) {
    EXPECT_TRUE(receive_ready(*this, decoder_role, 3));
  }
};

TEST(mirrel, full_frame_packet_gives_a_11561_byte_reply_with_the_request_header_and_its_pcm) {
  mirrel_session session(41100, 41101);
  const bytes packet = opus_packet(2880, 0);
  const bytes request = decode_request(coordinator_header(3, 0), packet);
  send_to_worker(session, request);
  const bytes reply = receive_message(session);
  // One type byte, nine 4-byte header fields, a 4-byte count and 2880 x 2 samples of 2 bytes: 1 +
  // 36 + 4 + 11520 = 11561.
  ASSERT_EQ(reply.size(), 11561u);
  EXPECT_EQ(reply[0], 'D');
  EXPECT_TRUE(std::equal(request.begin(), request.begin() + header_bytes, reply.begin() + 1));
  const decoded_reply_view view = parsed_reply<decoded_reply_view>(reply);
  EXPECT_EQ(view.count, 2880);
  // view.samples covers both channels, 5760 here, while view.count is per channel.
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(view.samples));
  get_samples(view.pcm, pcm.size(), pcm.data());
  EXPECT_EQ(pcm, reference_decode(packet, 2880));
  EXPECT_EQ(kill_worker(session).status, 0);
}

TEST(mirrel, reply_echoes_all_nine_header_fields_whatever_their_values) {
  mirrel_session session(41102, 41103);
  const bytes packet = opus_packet(960, 0);
  // sample_rate and channels must stay those of the first request; the rest is free.
  const std::vector<frame_header> headers = {
      {{2880, 48000, 2, 2049, 64000, 2880, 5760}, 3, 0},
      {{960, 48000, 2, -1, INT_MIN, 960, 0}, 127, INT_MAX},
      {{INT_MIN, 48000, 2, INT_MAX, -64000, 2989, -5760}, -1, -7},
      {{1, 48000, 2, 0, 0, 1000, INT_MAX}, INT_MIN, 1},
      {{0x12345678, 48000, 2, 2051, 1, 2000, 1}, 0x0a0b0c0d, 0x01020304},
  };
  // All five go to one worker and carry the same packet. The reply holds 960 samples per channel
  // even where the header's first field says 1 or INT_MIN, so the length comes from the packet.
  // The sixth field, max_frame_size, does have to be sound: each value is at least 960, and 2989 x
  // 2 = 5978 stays just within the limit of 5979.
  for (const frame_header& header : headers) {
    SCOPED_TRACE("frame_id " + std::to_string(header.frame_id));
    const bytes request = decode_request(header, packet);
    send_to_worker(session, request);
    const bytes reply = receive_message(session);
    ASSERT_EQ(reply.size(), 41u + 960 * 2 * 2);
    EXPECT_TRUE(std::equal(request.begin(), request.begin() + header_bytes, reply.begin() + 1));
    EXPECT_EQ(parsed_reply<decoded_reply_view>(reply).header, header);
    EXPECT_EQ(parsed_reply<decoded_reply_view>(reply).count, 960);
  }
  EXPECT_EQ(kill_worker(session).status, 0);
}

TEST(mirrel, requests_sent_together_are_answered_in_order_each_with_its_own_chunk_id) {
  mirrel_session session(41104, 41105);
  constexpr int frames = 6;
  std::vector<bytes> packets;
  // The packets are made before the first send, so that encoding does not space the requests out;
  // no reply is read until all six are sent.
  for (int k = 0; k < frames; ++k) packets.push_back(opus_packet(2880, k));
  for (int k = 0; k < frames; ++k) send_to_worker(session, decode_request(coordinator_header(3, k), packets[k]));
  for (int k = 0; k < frames; ++k) {
    SCOPED_TRACE(k);
    const bytes reply = receive_message(session);
    ASSERT_EQ(reply.size(), 11561u);
    EXPECT_EQ(parsed_reply<decoded_reply_view>(reply).header.frame_id, k);
  }
  EXPECT_EQ(kill_worker(session).status, 0);
}

TEST(mirrel, packet_longer_than_max_frame_size_is_a_decode_error_answered_by_a_failure_reply) {
  mirrel_session session(41106, 41107);
  frame_header header = coordinator_header(3, 0);
  header.params.max_frame_size = 960;  // the packet holds 2880 samples per channel
  send_to_worker(session, decode_request(header, opus_packet(2880, 0)));
  const bytes reply = receive_message(session);
  // A failure reply stops after the count, with no PCM: 1 + 36 + 4 = 41 bytes. The count then
  // holds the library's negative error code in place of a number of samples.
  ASSERT_EQ(reply.size(), 41u);
  const decoded_reply_view view = parsed_reply<decoded_reply_view>(reply);
  EXPECT_TRUE(view.failed);
  EXPECT_EQ(view.count, OPUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(view.header, header);

  // The worker goes on serving.
  send_to_worker(session, decode_request(coordinator_header(3, 1), opus_packet(2880, 1)));
  EXPECT_EQ(receive_message(session).size(), 11561u);
  const run_result& result = kill_worker(session);
  EXPECT_EQ(result.status, 0);
  // The whole output is compared, so the good request after the failure must have printed nothing.
  // -2 is OPUS_BUFFER_TOO_SMALL.
  EXPECT_EQ(result.out, "Error while decoding: -2\n");
}

TEST(mirrel, undecodable_packet_gives_the_decoding_message_and_a_failure_reply) {
  mirrel_session session(41108, 41109);
  // Code 3 with a frame count of 0: the library rejects the packet.
  send_to_worker(session, decode_request(coordinator_header(3, 5), bytes{0xff, 0x00}));
  const bytes reply = receive_message(session);
  const decoded_reply_view view = parsed_reply<decoded_reply_view>(reply);
  EXPECT_TRUE(view.failed);
  EXPECT_EQ(view.count, OPUS_INVALID_PACKET);
  EXPECT_EQ(view.header.frame_id, 5);
  const run_result& result = kill_worker(session);
  EXPECT_EQ(result.out, "Error while decoding: -4\n");
}

// Unlike a packet that fails to decode, a decoder that cannot be created is fatal. Opus takes 8,
// 12, 16, 24 or 48 kHz, so 44100 is refused.
TEST(mirrel, first_request_with_rates_the_library_refuses_ends_the_worker_with_status_1) {
  mirrel_session session(41110, 41111);
  frame_header header = coordinator_header(3, 0);
  header.params.sample_rate = 44100;
  send_to_worker(session, decode_request(header, opus_packet(2880, 0)));
  // The test waits here instead of killing the worker, because the worker has to exit by itself;
  // nothing_queued then shows that no failure reply was sent either.
  const run_result& result = wait_for(session.child, exit_timeout_ms);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "encoder-failed to create an decoder: invalid argument\n");
  EXPECT_TRUE(nothing_queued(session));
}

// A request with its size field at offset 36 replaced.
bytes with_size(bytes request, std::int32_t size) {
  // The request is taken by value, so the caller's copy stays valid. The payload is left as it was
  // and only the stated size disagrees with it.
  put_i32(request.data() + 36, size);
  return request;
}

TEST(mirrel, malformed_requests_are_dropped_and_a_valid_request_still_gets_its_reply) {
  mirrel_session session(41112, 41113);
  const bytes packet = opus_packet(480, 0);  // small: every truncation is tried
  const frame_header good = coordinator_header(3, 0);
  const bytes valid = decode_request(good, packet);
  // Each call starts from a fresh copy of good, so a case differs from a valid request only in the
  // fields that its lambda changes.
  auto header_with = [&](auto change) {
    frame_header h = good;
    change(h.params);
    return decode_request(h, packet);
  };
  std::vector<malformed_case> cases;
  // The prefixes run from the empty datagram to one byte short of valid, so the cut falls within
  // the header, the size field and the payload in turn.
  for (std::size_t n = 0; n < valid.size(); ++n)
    cases.push_back({"truncated to " + std::to_string(n), bytes(valid.begin(), valid.begin() + n)});
  bytes longer = valid;
  longer.push_back(0);
  cases.push_back({"one byte too long", longer});
  cases.push_back({"negative size", with_size(valid, -1)});
  cases.push_back({"most negative size", with_size(valid, INT_MIN)});
  cases.push_back({"size past the datagram", with_size(valid, static_cast<std::int32_t>(packet.size()) + 1)});
  // The payload starts at offset 40, after the header and the size, so 11960 is the most that fits
  // a 12000-byte datagram.
  cases.push_back({"size above 11960", with_size(valid, 11961)});
  cases.push_back({"largest size", with_size(valid, INT_MAX)});
  // 2990 x 2 = 5980, one above the limit.
  cases.push_back(
      {"max_frame_size x channels above 5979", header_with([](parameter_list& p) { p.max_frame_size = 2990; })});
  cases.push_back({"no channels", header_with([](parameter_list& p) { p.channels = 0; })});
  // Two negatives multiply to 5760, which is under the limit, so a check of the product alone
  // would let this through; the sign has to be checked as well.
  cases.push_back({"negative channels", header_with([](parameter_list& p) {
                     p.channels = -2;
                     p.max_frame_size = -2880;
                   })});
  // The datagram begins with a complete valid request whose size field is right, so its total
  // length is what has to get it dropped.
  bytes oversized(13000, 0);
  std::copy(valid.begin(), valid.end(), oversized.begin());
  cases.push_back({"longer than 12000 bytes", oversized});
  // The decoder, made on the first valid request, fixes the rates.
  cases.push_back({"other sample_rate", header_with([](parameter_list& p) { p.sample_rate = 24000; })});
  cases.push_back({"other channels", header_with([](parameter_list& p) { p.channels = 1; })});

  // The callback builds a valid request around the frame id it is given, so that its reply can be
  // told from others.
  expect_each_dropped(
      session, cases, [&](std::int32_t chunk) { return decode_request(coordinator_header(3, chunk), packet); },
      decoded_reply_type);
  // The 13-byte request is one of the truncations above; the message names the port and the length
  // received.
  EXPECT_NE(session.child.result.out.find(
                "mirrel (port 41112): dropped a request of 13 bytes: not a well-formed decode request\n"),
            std::string::npos);
}

}  // namespace
