// The resampler: exact lengths, the same bytes every run, the signal kept.
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace korvane;

std::vector<float> sine(int rate, int frames, double hz) {
  std::vector<float> s(static_cast<std::size_t>(frames));
  for (int n = 0; n < frames; ++n)
    s[static_cast<std::size_t>(n)] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * n / rate));
  return s;
}

// Through in pieces of piece frames: what comes out in all.
std::vector<float> run(int from, int to, const std::vector<float>& in, std::int64_t wanted, std::size_t piece) {
  resampler r;
  failure why;
  EXPECT_TRUE(make_resampler(from, to, 1, wanted, r, why)) << why.text;
  std::vector<float> out;
  for (std::size_t at = 0; at < in.size(); at += piece)
    EXPECT_TRUE(resample(r, in.data() + at, std::min(piece, in.size() - at), out, why)) << why.text;
  EXPECT_TRUE(resample(r, nullptr, 0, out, why)) << why.text;
  EXPECT_TRUE(resample(r, nullptr, 0, out, why)) << "the end may be told twice";
  return out;
}

TEST(resampler, gives_exactly_its_length_the_same_in_any_pieces_and_keeps_the_signal) {
  const std::vector<float> in = sine(44100, 44100, 1000);
  const std::vector<float> a = run(44100, 48000, in, 48000, 4096), b = run(44100, 48000, in, 48000, 333);
  ASSERT_EQ(a.size(), 48000u);
  EXPECT_TRUE(a == b) << "the pieces changed the output";
  // Past the filter's edges, the same sine at the new rate.
  const std::vector<float> expected = sine(48000, 48000, 1000);
  float worst = 0;
  for (std::size_t n = 1000; n < 47000; ++n) worst = std::max(worst, std::fabs(a[n] - expected[n]));
  EXPECT_LT(worst, 1e-3f);
  // A longer length than the library gives is made up with silence.
  const std::vector<float> longer = run(44100, 48000, in, 48100, 4096);
  ASSERT_EQ(longer.size(), 48100u);
  EXPECT_EQ(longer.back(), 0.0f);
}

TEST(resampler, pcm16_conversions_round_trip_and_hold_at_full_scale) {
  const std::vector<std::int16_t> values = {-32768, -1, 0, 1, 12345, 32767};
  std::vector<float> f(values.size());
  from_pcm16(values.data(), values.size(), f.data());
  std::vector<std::int16_t> back(values.size());
  to_pcm16(f.data(), f.size(), back.data());
  EXPECT_TRUE(back == values);
  const float loud[] = {1.5f, -1.5f, 0.99999f};
  std::int16_t held[3];
  to_pcm16(loud, 3, held);
  EXPECT_EQ(held[0], 32767);
  EXPECT_EQ(held[1], -32768);
  EXPECT_EQ(held[2], 32767);
}

}  // namespace
