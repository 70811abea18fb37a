// The coordinator's chunk copies: one unit is one 16-bit sample, held in an
// image as two bytes, low byte first, whatever the host's byte order.
#pragma once

#include <cstdint>

// Copies chunk_size samples, starting at sample offset x chunk_size of the
// image ramfile, into output. The caller keeps the chunk inside the image.
// Result: samples copied, 0 when chunk_size <= 0.
std::int32_t read_chunk(const std::uint8_t* ramfile, std::int32_t offset, std::int32_t chunk_size,
                        std::int16_t* output);

// Stores chunk_size samples of input into the image buffer at sample
// offset x chunk_size. The caller keeps the chunk inside the image. Result:
// samples copied, 0 when chunk_size <= 0.
std::int32_t save_chunk(std::uint8_t* buffer, std::int32_t offset, std::int32_t chunk_size,
                        const std::int16_t* input);
