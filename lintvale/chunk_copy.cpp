/*
 * Copies one chunk between an image and a caller's block, the offset counted in chunks.
 */
#include "chunk_copy.h"

#include <cstring>

std::int32_t read_chunk(const std::uint8_t* ramfile, std::int32_t offset, std::int32_t chunk_size,
                        std::uint8_t* output) {
  if (chunk_size <= 0) return 0;
  // Widened before the multiplication: offset 50,000 at chunk_size 60,000 is byte 3,000,000,000,
  // past what 32 bits hold.
  std::memcpy(output, ramfile + static_cast<std::int64_t>(offset) * chunk_size,
              static_cast<std::size_t>(chunk_size));
  return chunk_size;
}

std::int32_t save_chunk(std::uint8_t* buffer, std::int32_t offset, std::int32_t chunk_size,
                        const std::uint8_t* input) {
  if (chunk_size <= 0) return 0;
  std::memcpy(buffer + static_cast<std::int64_t>(offset) * chunk_size, input,
              static_cast<std::size_t>(chunk_size));
  return chunk_size;
}
