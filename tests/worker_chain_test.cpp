// The road of a file's frames through tessick and then mirrel, as the
// coordinator takes it, gives the very bytes that the baseline lintvale writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sample_audio.h"
#include "worker_session.h"

using namespace korvane;

namespace {

// Runs each input twice, once through LINTVALE_BIN and once frame by frame through an encoder and
// a decoder process, and compares the bytes. Both workers must report ready before through_workers
// starts, and it then keeps one request in flight: the encoder's reply is read and passed to the
// decoder, whose reply is read before the next frame. A reply has to carry its request's header,
// which ties it to its frame.
constexpr std::size_t frame_bytes = 11520;

// The file through the two workers: each frame, the short last one
// zero-padded as the baseline pads it, encoded, decoded, and the decoded bytes
// stored up to the input's length.
bytes through_workers(const bytes& input, worker_session& encoder, worker_session& decoder) {
  bytes output(input.size());
  bytes frame(frame_bytes);
  std::vector<std::int16_t> samples(frame_bytes / 2);
  for (std::size_t k = 0; k * frame_bytes < input.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const std::size_t start = k * frame_bytes;
    const std::size_t length = std::min(frame_bytes, input.size() - start);
    // The buffer is reused, so without this a short last frame would end in samples of the frame
    // before.
    std::fill(frame.begin(), frame.end(), 0);
    std::copy(input.begin() + start, input.begin() + start + length, frame.begin());
    get_samples(frame.data(), samples.size(), samples.data());

    const frame_header header = coordinator_header(0, static_cast<std::int32_t>(k));
    send_to_worker(encoder, encode_request(header, samples));
    const bytes encoded = receive_message(encoder);
    encoded_reply_view packet;
    EXPECT_TRUE(parse_encoded_reply(encoded.data(), encoded.size(), packet));
    // The empty result also fails the caller's comparison, as no input is empty.
    if (packet.failed || packet.header != header) {
      ADD_FAILURE() << "no packet";
      return {};
    }
    send_to_worker(decoder, decode_request(packet.header, bytes(packet.packet, packet.packet + packet.size)));
    const bytes decoded = receive_message(decoder);
    decoded_reply_view pcm;
    EXPECT_TRUE(parse_decoded_reply(decoded.data(), decoded.size(), pcm));
    if (pcm.failed || pcm.count != 2880 || pcm.header != header) {
      ADD_FAILURE() << "no decoded frame";
      return {};
    }
    // Copies length bytes, not a whole frame, which drops the padding. With 1001 bytes left, that
    // is 500 samples and the first byte of the next.
    std::copy(pcm.pcm, pcm.pcm + length, output.begin() + static_cast<std::ptrdiff_t>(start));
  }
  return output;
}

TEST(worker_chain, frames_through_tessick_and_mirrel_equal_the_baseline_output_byte_for_byte) {
  const std::vector<std::pair<std::string, std::size_t>> inputs = {
      {"whole frames", 12 * frame_bytes},
      {"short last frame", 7 * frame_bytes + 5760},
      {"odd length", 3 * frame_bytes + 1001},
      {"less than a frame", 1000},
  };
  // Each input takes four ports, two per worker, so the first uses 41300 to 41303 and the next
  // starts at 41304.
  int port = 41300;
  std::uint32_t seed = 21;
  for (const auto& [what, size] : inputs) {
    SCOPED_TRACE(what);
    temp_dir dir;
    const bytes input = make_sample_audio(size, seed++);
    write_file(dir / "in.pcm", input);
    const run_result baseline = run_program(program_spec{LINTVALE_BIN, {"in.pcm", "sub/out.pcm"}, dir.path, "", {}});
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    // The output named sub/out.pcm is read from dir itself: without --keep-paths its directory
    // part is dropped.
    const bytes expected = read_file(dir / "out.pcm");
    ASSERT_EQ(expected.size(), input.size());

    worker_session encoder(TESSICK_BIN, port, port + 1, 0);
    worker_session decoder(MIRREL_BIN, port + 2, port + 3, 0);
    port += 4;
    ASSERT_TRUE(receive_ready(encoder, encoder_role, 0));
    ASSERT_TRUE(receive_ready(decoder, decoder_role, 0));
    const bytes output = through_workers(input, encoder, decoder);
    EXPECT_TRUE(output == expected) << "the workers' output differs from lintvale's";
    // A worker that ends with an error fails the test even when its bytes matched.
    EXPECT_EQ(kill_worker(encoder).status, 0);
    EXPECT_EQ(kill_worker(decoder).status, 0);
  }
}

}  // namespace
