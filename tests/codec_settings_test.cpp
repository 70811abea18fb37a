// The codec's one home: the frame rules both programs cut files by, and the
// codec made and run from the settings as the workers and lintvale do.
#include "codec/codec_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/opus_codec.h"
#include "sample_audio.h"

using namespace korvane;

namespace {

// Sizes on both sides of each multiple of 11520 catch a count that is one off. 30000 bytes are two
// whole frames and 6960 bytes more, so three. The last size, if cut to 32 bits, would be 12345 and
// give 2 frames in place of 372829.
TEST(frame_rules, a_file_is_as_many_whole_frames_as_it_fills_and_one_short_frame_for_the_rest) {
  const struct {
    std::int64_t size;
    std::int32_t frames;  // how many frames the file has
  } cases[] = {
      {1, 1},
      {2, 1},
      {11519, 1},
      {11520, 1},
      {11521, 2},
      {17280, 2},
      {30000, 3},
      {3 * 11520, 3},
      {1952257861, 169467},
      {(std::int64_t{1} << 32) + 12345, 372829},  // sizes past 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(frame_count(c.size, settings_frame_bytes), c.frames);
  }
  EXPECT_EQ(frame_count(0, settings_frame_bytes), 0) << "an empty file has no frame";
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
    // This matters most for the bitrate of -5: there creation has passed and a later step fails,
    // and the holder must still end up empty.
    EXPECT_EQ(encoder != nullptr, c.encoder_step == codec_step::none) << "a failed encoder is not kept";
    EXPECT_EQ(e.code, c.encoder_step == codec_step::none ? OPUS_OK : OPUS_BAD_ARG);
    // Opus creates a decoder from a sample rate and a channel count alone, so application 1234 and
    // bitrate -5 do not stop it, while 44100 Hz and three channels stop both sides.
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
  // Each 16-bit sample is stored low byte first: bytes 0x34, 0x12 become 0x1234. The 11520 bytes
  // give 5760 samples, the two channels interleaved.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<opus_int16>(audio[2 * i] | (audio[2 * i + 1] << 8));
  std::vector<unsigned char> packet(8000);
  const int size =
      encode_frame(encoder.get(), codec_settings, samples.data(), packet.data(), static_cast<int>(packet.size()));
  // Opus reports errors as negative sizes, so the test stops here before such a number could reach
  // the decoder as a packet length.
  ASSERT_GT(size, 0);
  EXPECT_LE(size, codec_settings.max_packet_size);
  // Room is taken for the longest frame of the settings in both channels, while the decoder's
  // result counts samples per channel, which is why it is compared with frame_size.
  std::vector<opus_int16> decoded(static_cast<std::size_t>(codec_settings.max_frame_size) * codec_settings.channels);
  EXPECT_EQ(decode_packet(decoder.get(), codec_settings, packet.data(), size, decoded.data()),
            codec_settings.frame_size);
  // A buffer smaller than the settings' limit bounds the packet in its place.
  const int squeezed = encode_frame(encoder.get(), codec_settings, samples.data(), packet.data(), 30);
  EXPECT_GT(squeezed, 0);
  EXPECT_LE(squeezed, 30);
}

}  // namespace
