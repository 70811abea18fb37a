/*
 * Feeds the tests' own sample audio straight through libopus and collects the packets.
 */
#include "reference_codec.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

using namespace korvane;

std::vector<bytes> reference_packets(int frame_size, int frames, int limit) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
  std::vector<bytes> packets;
  for (int k = 0; k < frames; ++k) {
    const std::vector<std::int16_t> samples = sample_frame(frame_size, k);
    bytes packet(static_cast<std::size_t>(limit));
    const int size = opus_encode(encoder, samples.data(), frame_size, packet.data(), limit);
    EXPECT_GT(size, 0);
    // opus_encode returns a negative code on failure; clamping it to 0 avoids a huge size, and the
    // empty packet stays listed, so packet k still belongs to frame k.
    packet.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    packets.push_back(packet);
  }
  opus_encoder_destroy(encoder);
  return packets;
}
