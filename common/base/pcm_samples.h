// PCM samples between their byte form and int16 values. Byte layout: each
// sample is 16-bit signed little-endian (low byte first), channels
// interleaved sample by sample, in files, rings and datagrams alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// count samples between PCM bytes (2 x count, any alignment) and int16 values.
void put_samples(std::uint8_t* at, const std::int16_t* samples, std::size_t count);
void get_samples(const std::uint8_t* at, std::size_t count, std::int16_t* samples);

}  // namespace korvane
