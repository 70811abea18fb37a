/*
 * Converts interleaved float audio between rates with libsoxr and translates samples to and from
 * 16 bits. After make_resampler, resample is called for each piece and then with a null input,
 * which drains the library and pads with silence; given counts the output across calls and holds
 * it to wanted.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace korvane {

void soxr_deleter::operator()(soxr* s) const { soxr_delete(s); }

bool make_resampler(std::int32_t input_rate, std::int32_t output_rate, std::int32_t channels, std::int64_t wanted,
                    resampler& r, failure& why) {
  r = resampler();
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t made = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
  if (error != nullptr || made == nullptr) {
    if (made != nullptr) soxr_delete(made);
    why = failure{0, std::string("cannot resample: ") + (error ? error : "libsoxr made no resampler")};
    return false;
  }
  r.state.reset(made);
  r.channels = channels;
  r.wanted = wanted;
  return true;
}

bool resample(resampler& r, const float* in, std::size_t frames, std::vector<float>& out, failure& why) {
  const bool end = in == nullptr;
  if (end && r.flushed) frames = 0;
  const auto ch = static_cast<std::size_t>(r.channels);
  // Room for what this piece can give: the rate ratio is not known here,
  // so ask in rounds until the library has taken the whole piece (or, at
  // the end, gives nothing more).
  std::size_t taken = 0;
  // Once wanted is reached the loop no longer runs, and further input is dropped unread. Going
  // from 8000 to 48000, 1000 frames give about 6000, more than one round's 4096, so a piece can
  // need several rounds.
  while (r.given < r.wanted) {
    const std::size_t room = 4096;
    const std::size_t at = out.size();
    out.resize(at + room * ch);
    std::size_t in_done = 0, out_done = 0;
    const soxr_error_t error =
        end ? (r.flushed ? nullptr : soxr_process(r.state.get(), nullptr, 0, nullptr, out.data() + at, room, &out_done))
            : soxr_process(r.state.get(), in + taken * ch, frames - taken, &in_done, out.data() + at, room, &out_done);
    if (error != nullptr) {
      out.resize(at);
      why = failure{0, std::string("cannot resample: ") + error};
      return false;
    }
    taken += in_done;
    // With 10000 wanted and 8192 given, a full round of 4096 keeps only 1808.
    const std::int64_t keep = std::min<std::int64_t>(static_cast<std::int64_t>(out_done), r.wanted - r.given);
    out.resize(at + static_cast<std::size_t>(keep) * ch);
    r.given += keep;
    if (end) {
      // Only an empty round shows that the tail is drained; a short one does not end the loop.
      if (out_done == 0) r.flushed = true;
      if (r.flushed) break;
    } else if (taken == frames && out_done < room) {
      // All input taken and room left over: the library has nothing more to give for now.
      break;
    }
  }
  // At the end, silence up to the length promised.
  if (end && r.given < r.wanted) {
    out.resize(out.size() + static_cast<std::size_t>(r.wanted - r.given) * ch, 0.0f);
    r.given = r.wanted;
  }
  return true;
}

void to_pcm16(const float* in, std::size_t count, std::int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const float scaled = std::nearbyint(in[i] * 32768.0f);
    if (scaled != scaled) {  // NaN: no sample at all
      out[i] = 0;
      continue;
    }
    // The limits are tested while still in float, because converting an out-of-range float to an
    // integer is undefined. Full scale 1.0 scales to 32768 and is held to 32767.
    out[i] = static_cast<std::int16_t>(scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : scaled);
  }
}

void from_pcm16(const std::int16_t* in, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
}

}  // namespace korvane
