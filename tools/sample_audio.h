// Deterministic, music-like test audio: 48 kHz stereo 16-bit little-endian PCM,
// the layout every program of the system reads. The two channels play
// different melodies, so a swapped or mixed channel shows.
#pragma once

#include <cstdint>
#include <vector>

// bytes of PCM (any length, odd included) for the given seed; the same
// arguments always give the same bytes.
std::vector<std::uint8_t> make_sample_audio(std::size_t bytes, std::uint32_t seed);
