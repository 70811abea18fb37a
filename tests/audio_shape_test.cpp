// The coded stream's arithmetic: coding rates, frames, lookahead, lengths.
#include "codec/audio_shape.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include "codec/opus_codec.h"

namespace {

using namespace korvane;

// Each source rate: the rate it is coded at, its frame, and the coded
// stream of one second and one sample of mono.
TEST(audio_shape, sources_are_coded_at_their_own_rate_or_at_48_khz) {
  const struct {
    std::int32_t rate, coding_rate, frame_size;
    std::int64_t coded_bytes;  // of rate + 1 samples of mono
  } cases[] = {{8000, 8000, 480, 8001 * 2},     {12000, 12000, 720, 12001 * 2},
               {16000, 16000, 960, 16001 * 2},  {24000, 24000, 1440, 24001 * 2},
               {48000, 48000, 2880, 48001 * 2}, {44100, 48000, 2880, 48002 * 2},  // ceil(44101 x 48000 / 44100) = 48002
               {22050, 48000, 2880, 48003 * 2}, {96000, 48000, 2880, 48001 * 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const audio_shape shape = decoded_shape("WAV", c.rate, 1, c.rate + 1);
    EXPECT_EQ(shape.coding_rate, c.coding_rate);
    EXPECT_EQ(coding_parameters(shape).frame_size, c.frame_size);
    EXPECT_EQ(shape.coded_bytes, c.coded_bytes);
    EXPECT_EQ(pcm_output_bytes(shape), (c.rate + 1) * 2);
    EXPECT_DOUBLE_EQ(audio_seconds(shape), (c.rate + 1.0) / c.rate);
  }
  EXPECT_TRUE(coding_parameters(raw_shape(11520)) == codec_settings);
}

// The lookahead the alignment drops is the encoder's own, at every rate,
// for every application and frame duration.
TEST(audio_shape, the_lookahead_is_the_encoders) {
  for (const std::int32_t rate : {8000, 12000, 16000, 24000, 48000})
    for (const std::int32_t channels : {1, 2})
      for (const std::int32_t application : {application_audio, application_voip, application_lowdelay})
        for (const std::int32_t frame_us : {2500, 20000, 60000}) {
          SCOPED_TRACE(std::to_string(rate) + " Hz, application " + std::to_string(application) + ", " +
                       std::to_string(frame_us) + " us");
          audio_shape shape = decoded_shape("WAV", rate, channels, 1);
          shape.codec.application = application;
          shape.codec.frame_us = frame_us;
          parameter_list params = coding_parameters(shape);
          EXPECT_EQ(params.frame_size, static_cast<std::int64_t>(rate) * frame_us / 1000000);
          opus_encoder_holder encoder;
          ASSERT_EQ(make_encoder(params, shape.codec, encoder).failed, codec_step::none);
          opus_int32 lookahead = 0;
          ASSERT_EQ(opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)), OPUS_OK);
          EXPECT_EQ(encoder_lookahead(rate, application), lookahead);
        }
}

// Unaligned frames are the stream's bytes in whole frames; aligned
// ones one more exactly when the last frame's padding cannot hold the lookahead.
TEST(audio_shape, aligned_coding_takes_a_frame_more_only_when_the_lookahead_needs_it) {
  const struct {
    std::int64_t bytes;
    std::int32_t unaligned, aligned;
  } cases[] = {{1, 1, 1}, {11520, 1, 2}, {11520 - 1248, 1, 1}, {11520 - 1247, 1, 2}, {30000, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(coded_frame_count(raw_shape(c.bytes), false), c.unaligned);
    EXPECT_EQ(coded_frame_count(raw_shape(c.bytes), true), c.aligned);
  }
}

}  // namespace
