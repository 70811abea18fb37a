// The input side: raw PCM byte for byte, containers by their content, the coded
// stream read in pieces.
#include "audio/audio_input.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <vector>

#include "process.h"
#include "sample_audio.h"

namespace {

using namespace korvane;

// The whole coded stream of path, read in pieces of piece bytes, and extra
// bytes past it.
std::vector<std::uint8_t> coded(const std::string& path, bool take_raw, std::size_t piece, std::size_t extra,
                                audio_shape& shape) {
  audio_input input;
  failure why;
  EXPECT_TRUE(open_audio_input(path, take_raw, codec_options{}, input, why)) << why.text;
  shape = input.shape;
  // The shape is known as soon as the input is open, so the buffer is sized from it before
  // anything is read.
  const std::size_t total = static_cast<std::size_t>(input.shape.coded_bytes) + extra;
  std::vector<std::uint8_t> bytes(total);
  // The last read is cut to what is left: 30000 coded bytes and 5000 extra in pieces of 11520 give
  // three full reads and one of 440, and the third crosses the end of the audio.
  for (std::size_t at = 0; at < total; at += piece)
    EXPECT_TRUE(read_coded(input, bytes.data() + at, std::min(piece, total - at), why)) << why.text;
  return bytes;
}

// ASSERT_NE needs a function returning void, and its failure leaves only this helper, not the test
// that called it.
void write_wav(const std::string& path, int rate, int channels, const std::vector<std::uint8_t>& pcm) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<short> samples(pcm.size() / 2);
  // Low byte first: 0x34 0x12 becomes 0x1234, and 0xff 0xff becomes -1 through the cast.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(pcm[2 * i] | pcm[2 * i + 1] << 8);
  // The count is in frames, not samples: 30000 bytes are 15000 samples, or 7500 stereo frames.
  sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
  sf_close(f);
}

TEST(audio_input, raw_pcm_and_a_wav_of_it_give_the_same_coded_stream) {
  temp_dir dir;
  const auto pcm = make_sample_audio(30000, 3);
  write_file(dir / "x.raw", pcm);
  write_wav(dir / "x.wav", 48000, 2, pcm);
  audio_shape raw, wav, wav_as_raw;
  const auto from_raw = coded(dir / "x.raw", false, 11520, 5000, raw);
  const auto from_wav = coded(dir / "x.wav", false, 11520, 5000, wav);
  // Taken raw, the WAV's header counts as audio too, so the coded length must be the size of the
  // whole file; only the shape is of use here.
  coded(dir / "x.wav", true, 11520, 0, wav_as_raw);
  EXPECT_TRUE(raw.raw);
  EXPECT_EQ(raw.coded_bytes, 30000);
  EXPECT_FALSE(wav.raw);
  EXPECT_EQ(wav.format, "WAV");
  EXPECT_EQ(wav.coded_bytes, 30000);
  EXPECT_TRUE(from_raw == from_wav);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), from_raw.begin()));
  EXPECT_EQ(std::count(from_raw.begin() + 30000, from_raw.end(), 0), 5000) << "zeros past the end";
  EXPECT_TRUE(wav_as_raw.raw);
  EXPECT_EQ(wav_as_raw.coded_bytes, static_cast<std::int64_t>(read_file(dir / "x.wav").size()));
}

TEST(audio_input, a_rate_opus_does_not_code_is_resampled_the_same_in_any_pieces) {
  temp_dir dir;
  // 44100 * 2 bytes are 44100 mono samples, one second, which becomes 48000 samples or 96000 bytes
  // when coded.
  write_wav(dir / "m.wav", 44100, 1, make_sample_audio(44100 * 2, 4));
  audio_shape a, b;
  // 50 reads of 1920 bytes against two of 40320 and one of 15360: where a read ends must leave no
  // trace in the resampled audio.
  const auto one = coded(dir / "m.wav", false, 1920, 0, a), other = coded(dir / "m.wav", false, 5760 * 7, 0, b);
  EXPECT_EQ(a.source_rate, 44100);
  EXPECT_EQ(a.coding_rate, 48000);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.coded_bytes, 48000 * 2);
  EXPECT_TRUE(one == other);
}

TEST(audio_input, a_raw_input_that_shrinks_is_told) {
  temp_dir dir;
  write_file(dir / "s.raw", make_sample_audio(40000, 5));
  audio_input input;
  failure why;
  ASSERT_TRUE(open_audio_input(dir / "s.raw", false, codec_options{}, input, why));
  // The cut comes after the open, which took the size as 40000, so it is the read that has to
  // notice it. Missing bytes must fail here, not turn into the zeros given past a true end.
  ASSERT_EQ(truncate((dir / "s.raw").c_str(), 20000), 0);
  std::vector<std::uint8_t> bytes(40000);
  EXPECT_FALSE(read_coded(input, bytes.data(), bytes.size(), why));
  EXPECT_EQ(why.text, "cannot read input " + (dir / "s.raw") + ": it shrank from 40000 to 20000 bytes during the run");
}

TEST(audio_input, what_open_input_refuses_is_told_as_before) {
  temp_dir dir;
  write_file(dir / "empty.raw", {});
  audio_input input;
  failure why;
  EXPECT_FALSE(open_audio_input(dir / "missing.raw", false, codec_options{}, input, why));
  EXPECT_EQ(why.text, "cannot read input " + (dir / "missing.raw") + ": No such file or directory");
  // The same failure object is used again, so the new reason has to replace the earlier one, not
  // follow it.
  EXPECT_FALSE(open_audio_input(dir / "empty.raw", false, codec_options{}, input, why));
  EXPECT_EQ(why.text, "cannot read input " + (dir / "empty.raw") + ": the file is empty");
}

}  // namespace
