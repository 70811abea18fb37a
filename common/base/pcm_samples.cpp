#include "base/pcm_samples.h"

#include <cstring>

namespace korvane {

// On a little-endian host a sample's bytes in memory are already its wire
// form: one copy does what the byte loop does, and these run for every frame.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool host_is_little_endian = true;
#else
constexpr bool host_is_little_endian = false;
#endif

void put_samples(std::uint8_t* at, const std::int16_t* samples, std::size_t count) {
  if (host_is_little_endian) {
    if (count > 0) std::memcpy(at, samples, 2 * count);  // memcpy takes no null pointer, even for 0 bytes
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto bits = static_cast<std::uint16_t>(samples[i]);
    at[2 * i] = static_cast<std::uint8_t>(bits & 0xff);
    at[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
}

void get_samples(const std::uint8_t* at, std::size_t count, std::int16_t* samples) {
  if (host_is_little_endian) {
    if (count > 0) std::memcpy(samples, at, 2 * count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(at[2 * i] | (at[2 * i + 1] << 8));
}

}  // namespace korvane
