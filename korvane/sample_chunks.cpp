#include "sample_chunks.h"

std::int32_t read_chunk(const std::uint8_t* ramfile, std::int32_t offset, std::int32_t chunk_size,
                        std::int16_t* output) {
  if (chunk_size <= 0) return 0;
  const std::uint8_t* at = ramfile + static_cast<std::int64_t>(offset) * chunk_size * 2;
  for (std::int32_t i = 0; i < chunk_size; ++i)
    output[i] = static_cast<std::int16_t>(at[2 * i] | (at[2 * i + 1] << 8));
  return chunk_size;
}

std::int32_t save_chunk(std::uint8_t* buffer, std::int32_t offset, std::int32_t chunk_size,
                        const std::int16_t* input) {
  if (chunk_size <= 0) return 0;
  std::uint8_t* at = buffer + static_cast<std::int64_t>(offset) * chunk_size * 2;
  for (std::int32_t i = 0; i < chunk_size; ++i) {
    const auto sample = static_cast<std::uint16_t>(input[i]);
    at[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
    at[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return chunk_size;
}
