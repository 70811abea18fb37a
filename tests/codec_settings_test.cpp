// The codec's one home: the frame rules both programs cut files by, and the
// codec made and run from the settings as the workers and lintvale do.
#include "codec/codec_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/opus_codec.h"
#include "sample_audio.h"

using namespace korvane;

namespace {

TEST(frame_rules, frames_tile_a_file_exactly_and_only_the_last_is_short) {
  const struct {
    std::int64_t size;
    std::int32_t frames;      // how many frames the file has
    std::int32_t last_bytes;  // the last frame's length
  } cases[] = {
      {1, 1, 1},
      {2, 1, 2},
      {11519, 1, 11519},
      {11520, 1, 11520},
      {11521, 2, 1},
      {17280, 2, 5760},
      {30000, 3, 6960},
      {3 * 11520, 3, 11520},
      {1952257861, 169467, 1952257861 - 169466 * 11520},
      {(std::int64_t{1} << 32) + 12345, 372829, 1081},  // positions past 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::int64_t covered = 0;
    std::int32_t k = 0;
    for (;; ++k) {
      const frame_span frame = frame_of(c.size, k, settings_frame_bytes);
      ASSERT_EQ(frame.position, covered) << "frame " << k << " starts where the one before ends";
      covered += frame.length;
      if (is_last_frame(c.size, k, settings_frame_bytes)) {
        EXPECT_EQ(frame.length, c.last_bytes);
        break;
      }
      ASSERT_EQ(frame.length, settings_frame_bytes) << "frame " << k << " is whole";
    }
    EXPECT_EQ(k + 1, c.frames);
    EXPECT_EQ(covered, c.size);
  }
}

TEST(frame_rules, a_short_frame_is_padded_with_zeros_and_nothing_past_the_frame) {
  const std::vector<std::uint8_t> input = make_sample_audio(1001, 3);
  for (const std::int32_t length : {0, 1, 1000, 1001}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> frame(2000, 0xAA);
    pad_short_frame(input.data(), length, frame.data(), 1500);
    for (int i = 0; i < length; ++i) ASSERT_EQ(frame[i], input[i]) << i;
    for (int i = length; i < 1500; ++i) ASSERT_EQ(frame[i], 0) << i;
    for (int i = 1500; i < 2000; ++i) ASSERT_EQ(frame[i], 0xAA) << "byte " << i << " lies past the frame";
  }
}

// The steps of making a codec, told apart, with the library's own code.
TEST(opus_codec, each_refused_setting_names_its_step_and_the_librarys_code) {
  const struct {
    const char* what;
    parameter_list params;
    codec_step encoder_step, decoder_step;
  } cases[] = {
      {"the run's settings", codec_settings, codec_step::none, codec_step::none},
      {"unknown application", {2880, 48000, 2, 1234, 64000, 2880, 5760}, codec_step::create, codec_step::none},
      {"44100 Hz", {2880, 44100, 2, 2049, 64000, 2880, 5760}, codec_step::create, codec_step::create},
      {"three channels", {2880, 48000, 3, 2049, 64000, 2880, 5760}, codec_step::create, codec_step::create},
      {"negative bitrate", {2880, 48000, 2, 2049, -5, 2880, 5760}, codec_step::bitrate, codec_step::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opus_encoder_holder encoder;
    const codec_made e = make_encoder(c.params, codec_options{}, encoder);
    EXPECT_EQ(e.failed, c.encoder_step);
    EXPECT_EQ(encoder != nullptr, c.encoder_step == codec_step::none) << "a failed encoder is not kept";
    EXPECT_EQ(e.code, c.encoder_step == codec_step::none ? OPUS_OK : OPUS_BAD_ARG);
    opus_decoder_holder decoder;
    const codec_made d = make_decoder(c.params, decoder);
    EXPECT_EQ(d.failed, c.decoder_step);
    EXPECT_EQ(decoder != nullptr, c.decoder_step == codec_step::none);
    EXPECT_EQ(d.code, c.decoder_step == codec_step::none ? OPUS_OK : OPUS_BAD_ARG);
  }
}

TEST(opus_codec, a_frame_goes_through_within_the_packet_limit_and_comes_back_whole) {
  opus_encoder_holder encoder;
  opus_decoder_holder decoder;
  ASSERT_EQ(make_encoder(codec_settings, codec_options{}, encoder).failed, codec_step::none);
  ASSERT_EQ(make_decoder(codec_settings, decoder).failed, codec_step::none);
  const std::vector<std::uint8_t> audio = make_sample_audio(settings_frame_bytes, 5);
  std::vector<opus_int16> samples(settings_frame_bytes / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<opus_int16>(audio[2 * i] | (audio[2 * i + 1] << 8));
  std::vector<unsigned char> packet(8000);
  const int size =
      encode_frame(encoder.get(), codec_settings, samples.data(), packet.data(), static_cast<int>(packet.size()));
  ASSERT_GT(size, 0);
  EXPECT_LE(size, codec_settings.max_packet_size);
  std::vector<opus_int16> decoded(static_cast<std::size_t>(codec_settings.max_frame_size) * codec_settings.channels);
  EXPECT_EQ(decode_packet(decoder.get(), codec_settings, packet.data(), size, decoded.data()),
            codec_settings.frame_size);
  // A buffer smaller than the settings' limit bounds the packet in its place.
  const int squeezed = encode_frame(encoder.get(), codec_settings, samples.data(), packet.data(), 30);
  EXPECT_GT(squeezed, 0);
  EXPECT_LE(squeezed, 30);
}

}  // namespace
