/*
 * Both copies count offset in whole chunks, not in samples or bytes, and leave the byte order to
 * the sample helpers.
 */
#include "sample_chunks.h"

#include "protocol.h"

std::int32_t read_chunk(const std::uint8_t* ramfile, std::int32_t offset, std::int32_t chunk_size,
                        std::int16_t* output) {
  if (chunk_size <= 0) return 0;
  // Widened before multiplying: offset 70000 with chunks of 16000 starts at byte 2240000000, past
  // a 32-bit int.
  get_samples(ramfile + static_cast<std::int64_t>(offset) * chunk_size * 2, static_cast<std::size_t>(chunk_size),
              output);
  return chunk_size;
}

std::int32_t save_chunk(std::uint8_t* buffer, std::int32_t offset, std::int32_t chunk_size,
                        const std::int16_t* input) {
  if (chunk_size <= 0) return 0;
  put_samples(buffer + static_cast<std::int64_t>(offset) * chunk_size * 2, input, static_cast<std::size_t>(chunk_size));
  return chunk_size;
}
