// A stream of interleaved samples from one rate to another through libsoxr,
// in pieces, with a fixed length at its end. Float samples in and out
// (full scale +-1.0): soxr's 16-bit output would dither with a generator
// seeded by the clock, so that no two runs gave the same bytes; in float it
// does not dither, and the conversion to 16 bits is ours (to_pcm16). High
// quality (SOXR_HQ), one thread: the same input gives the same output
// whatever the machine's load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/failure.h"

struct soxr;

namespace korvane {

struct soxr_deleter {
  void operator()(soxr* s) const;
};

struct resampler {
  std::unique_ptr<soxr, soxr_deleter> state;  // the library's state
  std::int32_t channels = 0;                  // interleaved channels
  std::int64_t wanted = 0;                    // samples per channel the stream is to give in all
  std::int64_t given = 0;                     // samples per channel given so far
  bool flushed = false;                       // the library's tail has been taken
};

// Makes a resampler from input_rate to output_rate (both > 0) of channels
// (1 or 2) that gives exactly wanted samples per channel in all: what the
// library gives past them is dropped, and silence makes up a shortfall at
// the end. False, with why, when the library refuses.
[[nodiscard]] bool make_resampler(std::int32_t input_rate, std::int32_t output_rate, std::int32_t channels,
                                  std::int64_t wanted, resampler& r, failure& why);

// Takes frames samples per channel from in (interleaved; none and null for
// the end of the input, which may be given more than once) and appends what
// comes out to out, never past wanted in all. False, with why, when the
// library fails.
[[nodiscard]] bool resample(resampler& r, const float* in, std::size_t frames, std::vector<float>& out, failure& why);

// Samples to 16-bit values: x 32768, rounded to the nearest, held to
// -32768 .. 32767. 16-bit sources read as float (x / 32768) come back exactly.
void to_pcm16(const float* in, std::size_t count, std::int16_t* out);

// 16-bit values to samples: x / 32768.
void from_pcm16(const std::int16_t* in, std::size_t count, float* out);

}  // namespace korvane
