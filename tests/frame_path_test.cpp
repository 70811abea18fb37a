// The relay's frame path driven by a script of replies, with no workers: the
// test stands at the workers' ports (50000 and 60000 of its own network
// namespace), reads each request the relay sends and answers it, or does
// not (a lost reply), twice (a repeat), late (a stale frame) or from a port
// that is not the worker's. The output must hold exactly the decoded audio
// answered, and the figures the time rules of the display.
#include "frame_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/monotonic_clock.h"
#include "codec/codec_settings.h"
#include "input_loading.h"
#include "process.h"
#include "relay.h"
#include "wire/udp.h"

using namespace korvane;

namespace {

constexpr std::int32_t frame_bytes = settings_frame_bytes;
// Two whole frames and a short last one.
constexpr std::int64_t input_size = 2 * frame_bytes + 1000;
constexpr int encoder_port = port_plan{}.encoders;
constexpr int decoder_port = port_plan{}.decoders;

fd_holder socket_at(int port) {
  failure error;
  fd_holder s = open_udp_socket(error);
  EXPECT_TRUE(s.valid()) << error.text;
  EXPECT_TRUE(bind_loopback(s.fd, port, error)) << error.text;
  EXPECT_TRUE(set_receive_timeout(s.fd, hang_bound_ms(10), error)) << error.text;
  return s;
}

// The decoded samples the script answers frame k with.
std::vector<std::int16_t> decoded_samples(std::int32_t k) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(codec_settings.frame_size) * codec_settings.channels);
  for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<std::int16_t>(n * 7 + k * 1000 - 20000);
  return samples;
}

// One file, one relay thread, the writers; the relay's socket bound anywhere.
struct scripted_run {
  temp_dir dir;
  run_shared shared;
  file_lanes lanes;
  output_writers writers;
  relay_context context;
  relay_thread_state relay;
  fd_holder relay_socket = socket_at(0);
  fd_holder encoder = socket_at(encoder_port);
  fd_holder decoder = socket_at(decoder_port);
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(max_message_bytes);

  explicit scripted_run(bool pipeline) {
    std::vector<std::uint8_t> input(static_cast<std::size_t>(input_size));
    for (std::size_t n = 0; n < input.size(); ++n) input[n] = static_cast<std::uint8_t>(n * 13);
    write_file(dir / "in.raw", input);
    failure why;
    EXPECT_TRUE(prepare_shared(shared, 1, why)) << why.text;
    make_lanes(lanes, 1);
    file_lane& lane = lane_of(lanes, 0);
    lane.file.input_arg = dir / "in.raw";
    lane.file.output_arg = dir / "out.raw";
    lane.file.name = "in.raw";
    lane.file.output_name = dir / "out.raw";
    lane.relay = &mailbox_of(shared, 0);
    // Loaded as a loader loads it.
    load_lane(lane, shared);
    EXPECT_EQ(lane.file.size, input_size);
    EXPECT_FALSE(lane.failed.load());
    lane.loaded.store(true);
    EXPECT_EQ(start_writers(writers, 1, lanes, shared, why), 1) << why.text;
    context.num_files = 1;
    context.relays = 1;
    context.lanes = &lanes;
    context.shared = &shared;
    context.writers = &writers;
    context.pipeline = pipeline;
    prepare_relay(relay, 0, relay_socket.fd, context, 4);
  }
  ~scripted_run() { finish_writers(writers); }

  // The next request at sock: its frame, or -1 when none came in time.
  std::int32_t request_at(const fd_holder& sock, std::vector<std::uint8_t>& packet) {
    failure error;
    received_datagram datagram;
    if (!receive_datagram(sock.fd, buffer.data(), buffer.size(), datagram, error)) return -1;
    if (&sock == &encoder) {
      encode_request_view request;
      if (!parse_encode_request(buffer.data(), datagram.length, request)) return -1;
      // The packet stands for the frame: its first bytes of PCM.
      packet.assign(request.pcm, request.pcm + 40);
      return request.header.frame_id;
    }
    decode_request_view request;
    if (!parse_decode_request(buffer.data(), datagram.length, request)) return -1;
    packet.assign(request.packet, request.packet + request.size);
    return request.header.frame_id;
  }

  // True when nothing waits at sock.
  bool quiet_at(const fd_holder& sock) {
    failure error;
    received_datagram datagram;
    return !receive_datagram_now(sock.fd, buffer.data(), buffer.size(), datagram, error);
  }

  frame_header header(std::int32_t k) const { return frame_header{codec_settings, 0, k}; }

  void encoded(std::int32_t k, const std::vector<std::uint8_t>& packet, int from = encoder_port) {
    std::vector<std::uint8_t> reply(max_message_bytes);
    const int length = write_encoded_reply(reply.data(), reply.size(), header(k), packet.data(),
                                           static_cast<std::int32_t>(packet.size()));
    ASSERT_GT(length, 0);
    handle_encoded(relay, context, reply.data(), static_cast<std::size_t>(length), from);
  }

  void decoded(std::int32_t k, int from = decoder_port) {
    const std::vector<std::int16_t> samples = decoded_samples(k);
    std::vector<std::uint8_t> reply(max_message_bytes);
    const int length =
        write_decoded_reply(reply.data(), reply.size(), header(k), samples.data(), codec_settings.frame_size);
    ASSERT_GT(length, 0);
    handle_decoded(relay, context, reply.data(), static_cast<std::size_t>(length), from);
  }

  const file_figures& figures() { return file_of(relay, context, 0).figures; }

  bool shown_finished() {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    return is_finished(lane_of(lanes, 0).file.figures);
  }

  // The output as it must be: each frame's decoded samples, little-endian,
  // cut to the input's length.
  static std::vector<std::uint8_t> expected_output() {
    std::vector<std::uint8_t> out;
    for (std::int32_t k = 0; k < frame_count(input_size, frame_bytes); ++k)
      for (const std::int16_t s : decoded_samples(k)) {
        out.push_back(static_cast<std::uint8_t>(s & 0xff));
        out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
      }
    out.resize(static_cast<std::size_t>(input_size));
    return out;
  }
};

// One frame in flight: every reply that does not answer the request out is
// dropped unread, a lost reply is asked for again as it stood, and E + D = T.
TEST(frame_path, replies_that_answer_nothing_out_are_dropped_and_a_lost_one_is_asked_again) {
  scripted_run run(false);
  start_file(run.relay, run.context, 0);
  std::vector<std::uint8_t> packet;
  ASSERT_EQ(run.request_at(run.encoder, packet), 0) << "timeout or no encode request for frame 0";
  for (std::int32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The encoder's answer from another port, for a later frame, and for an
    // earlier one (stale): none goes on to the decoder.
    run.encoded(k, packet, encoder_port + 1);
    run.encoded(k + 1, packet);
    if (k > 0) run.encoded(k - 1, packet);
    EXPECT_TRUE(run.quiet_at(run.decoder));
    if (k == 1) {
      // Lost: the request goes again, byte for byte, once it is overdue.
      repeat_overdue_requests(run.relay, run.context, monotonic_seconds() + 60);
      std::vector<std::uint8_t> again;
      ASSERT_EQ(run.request_at(run.encoder, again), k) << "timeout or no repeat of the encode request";
      EXPECT_EQ(again, packet);
    }
    run.encoded(k, packet);
    std::vector<std::uint8_t> passed;
    ASSERT_EQ(run.request_at(run.decoder, passed), k) << "timeout or no decode request";
    EXPECT_EQ(passed, packet) << "the packet goes on as it came";
    // Its duplicate changes nothing.
    run.encoded(k, packet);
    EXPECT_TRUE(run.quiet_at(run.decoder));
    run.decoded(k, decoder_port + 1);
    run.decoded(k + 1);
    EXPECT_EQ(run.figures().frames_done, k);
    run.decoded(k);
    EXPECT_EQ(run.figures().frames_done, k + 1);
    run.decoded(k);  // its duplicate
    EXPECT_EQ(run.figures().frames_done, k + 1);
    if (k < 2) {
      ASSERT_EQ(run.request_at(run.encoder, packet), k + 1) << "timeout or no encode request";
    }
  }
  EXPECT_TRUE(run.quiet_at(run.encoder)) << "nothing is sent past the last frame";
  ASSERT_TRUE(poll_until([&] { return run.shown_finished(); }, hang_bound_ms(60), "the writer to show the end"));
  const file_figures shown = lane_of(run.lanes, 0).file.figures;
  EXPECT_FALSE(shown.failed);
  EXPECT_EQ(shown.packet_bytes, 3 * 40);
  const double total = stamp_seconds(shown.end_time) - stamp_seconds(shown.start_time);
  EXPECT_NEAR(shown.enc_sec + shown.dec_sec, total, 1e-3) << "E + D = T";
  finish_writers(run.writers);
  EXPECT_TRUE(read_file(run.dir / "out.raw") == scripted_run::expected_output());
  EXPECT_TRUE(run.shared.messages.empty());
}

// Pipelined: the encoder gets frame k + 1 as soon as frame k's packet is at
// the decoder, a packet that comes back while the decoder works is held
// until it answers, and E <= T, D <= T, E + D >= T.
TEST(frame_path, pipelined_a_packet_back_while_the_decoder_works_waits_for_it) {
  scripted_run run(true);
  start_file(run.relay, run.context, 0);
  std::vector<std::uint8_t> packet0, packet1, packet2, passed;
  ASSERT_EQ(run.request_at(run.encoder, packet0), 0);
  run.encoded(0, packet0);
  ASSERT_EQ(run.request_at(run.decoder, passed), 0);
  ASSERT_EQ(run.request_at(run.encoder, packet1), 1) << "the encoder goes on at once";
  run.encoded(1, packet1);
  EXPECT_TRUE(run.quiet_at(run.decoder)) << "held while the decoder works on frame 0";
  EXPECT_TRUE(run.quiet_at(run.encoder)) << "no frame goes out while a packet is held";
  run.decoded(1);  // not the decoder's request out: dropped
  EXPECT_EQ(run.figures().frames_done, 0);
  run.decoded(0);
  ASSERT_EQ(run.request_at(run.decoder, passed), 1) << "the held packet goes on";
  EXPECT_EQ(passed, packet1);
  ASSERT_EQ(run.request_at(run.encoder, packet2), 2);
  run.encoded(2, packet2);
  run.decoded(1);
  ASSERT_EQ(run.request_at(run.decoder, passed), 2);
  run.decoded(2);
  ASSERT_TRUE(poll_until([&] { return run.shown_finished(); }, hang_bound_ms(60), "the writer to show the end"));
  const file_figures shown = lane_of(run.lanes, 0).file.figures;
  EXPECT_FALSE(shown.failed);
  const double total = stamp_seconds(shown.end_time) - stamp_seconds(shown.start_time);
  EXPECT_LE(shown.enc_sec, total + 1e-3);
  EXPECT_LE(shown.dec_sec, total + 1e-3);
  EXPECT_GE(shown.enc_sec + shown.dec_sec, total - 1e-3);
  finish_writers(run.writers);
  EXPECT_TRUE(read_file(run.dir / "out.raw") == scripted_run::expected_output());
}

}  // namespace
