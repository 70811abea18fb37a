#include "sample_audio.h"

#include <cmath>

namespace {

constexpr double sample_rate = 48000;
constexpr double pi = 3.14159265358979323846;
constexpr double note_seconds = 0.25;

// A small linear congruential generator: the same melody on every host.
std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Pentatonic notes, in Hz, across two octaves.
constexpr double scale[] = {220.0, 246.94, 277.18, 329.63, 369.99, 440.0, 493.88, 554.37, 659.26, 739.99};
constexpr int scale_size = sizeof scale / sizeof scale[0];

double voice(double frequency, double t) {
  // A plucked tone: three harmonics under an exponential decay.
  const double envelope = std::exp(-6.0 * t);
  return envelope * (std::sin(2 * pi * frequency * t) + 0.5 * std::sin(4 * pi * frequency * t) +
                     0.25 * std::sin(6 * pi * frequency * t));
}

}  // namespace

std::vector<std::uint8_t> make_sample_audio(std::size_t bytes, std::uint32_t seed) {
  std::vector<std::uint8_t> pcm(bytes);
  const std::size_t frames = (bytes + 3) / 4;
  const auto samples_per_note = static_cast<std::size_t>(note_seconds * sample_rate);
  std::uint32_t state = seed * 2654435761u + 1;
  double left_note = scale[0], right_note = scale[scale_size - 1];
  for (std::size_t n = 0; n < frames; ++n) {
    if (n % samples_per_note == 0) {
      left_note = scale[next(state) % scale_size];
      // The right channel plays its own line, an octave lower and offset.
      right_note = scale[next(state) % scale_size] / 2;
    }
    const double t = static_cast<double>(n % samples_per_note) / sample_rate;
    const double left = 0.3 * voice(left_note, t);
    const double right = 0.3 * voice(right_note, t + 0.05);
    const double channel[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
      const auto value = static_cast<std::int16_t>(std::lround(channel[c] * 32767.0 / 1.75));
      const std::size_t at = n * 4 + c * 2;
      const auto u = static_cast<std::uint16_t>(value);
      if (at < bytes) pcm[at] = static_cast<std::uint8_t>(u & 0xff);
      if (at + 1 < bytes) pcm[at + 1] = static_cast<std::uint8_t>(u >> 8);
    }
  }
  return pcm;
}
