// Test support: an input past 2^32 bytes that costs no disk, for the byte
// arithmetic of long inputs: a sparse file of silence whose tail (its last
// frames, the short one among them) holds music, so that bytes read from a
// wrong position show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tail, from this byte to the end: the first frame of 11520 bytes that
// starts past 2^32 (frame 372,828), two more whole frames and a short one.
constexpr std::int64_t sparse_tail_start = std::int64_t{372828} * 11520;
static_assert(sparse_tail_start > (std::int64_t{1} << 32) && sparse_tail_start - 11520 < (std::int64_t{1} << 32));

// 4,295,014,201 bytes: 372,831 whole frames and a short one of 1081 bytes.
constexpr std::int64_t past_four_gigabytes = sparse_tail_start + 3 * 11520 + 1081;

// Makes path past_four_gigabytes bytes long, its tail from sparse_tail_start
// on music; returns the tail's bytes. Throws when the file cannot be made.
std::vector<std::uint8_t> make_sparse_input(const std::string& path);

// The first frame of the tail: 372,828.
constexpr std::int32_t sparse_tail_frame = static_cast<std::int32_t>(sparse_tail_start / 11520);

// The bytes of frame k (from sparse_tail_frame on) of the input whose tail
// make_sparse_input gave: 11520, or 1081 for the last.
std::vector<std::uint8_t> tail_frame(const std::vector<std::uint8_t>& tail, std::int32_t k);
