// The baseline's chunk copies: one unit is one byte, copied as it stands.
#pragma once

#include <cstdint>

// Copies chunk_size bytes from ramfile, starting at byte offset x chunk_size,
// into output. The caller keeps the chunk inside the image. Result: bytes
// copied, 0 when chunk_size <= 0.
std::int32_t read_chunk(const std::uint8_t* ramfile, std::int32_t offset, std::int32_t chunk_size,
                        std::uint8_t* output);

// Copies chunk_size bytes of input into buffer at byte offset x chunk_size.
// The caller keeps the chunk inside the image. Result: bytes copied, 0 when
// chunk_size <= 0.
std::int32_t save_chunk(std::uint8_t* buffer, std::int32_t offset, std::int32_t chunk_size,
                        const std::uint8_t* input);
