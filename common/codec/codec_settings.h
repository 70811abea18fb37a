// The codec's settings and the frame rules that follow from them, in one
// place: korvane sends these settings to its workers in every frame header,
// lintvale codes with them itself, and both cut a file into frames, pad its
// short last frame and store the decoded bytes by the same rules, so that
// the two programs write the same bytes.
//
// Frames: frame k of a file covers its bytes from k x frame_bytes up to
// (k + 1) x frame_bytes or its end, whichever comes first; only the last
// frame may be short. PCM is 16-bit signed little-endian, channels
// interleaved.
#pragma once

#include <cstdint>

namespace korvane {

// The codec parameters, in the order they travel in a frame header.
struct parameter_list {
  std::int32_t frame_size = 0;       // samples per channel in one frame
  std::int32_t sample_rate = 0;      // samples per second per channel
  std::int32_t channels = 0;         // interleaved channels
  std::int32_t application = 0;      // Opus application mode
  std::int32_t bitrate = 0;          // encoder target, bit/s
  std::int32_t max_frame_size = 0;   // most samples per channel one decode may give
  std::int32_t max_packet_size = 0;  // most bytes one encoded packet may take
};

bool operator==(const parameter_list& a, const parameter_list& b);
inline bool operator!=(const parameter_list& a, const parameter_list& b) { return !(a == b); }

// The parameters of the default codec options (codec_options.h) on 48 kHz
// stereo: 60 ms frames, Opus's general-audio mode (OPUS_APPLICATION_AUDIO,
// 2049) at 64000 bit/s; a file's own come from its shape and the run's
// options (coding_parameters, audio_shape.h). The packet limit,
// max_frame_size x channels bytes, lies far above any packet of these
// settings (some 650 bytes at most).
constexpr parameter_list codec_settings{2880, 48000, 2, 2049, 64000, 2880, 2880 * 2};

// Bytes of one whole frame of params: frame_size x channels x 2.
constexpr std::int32_t frame_bytes(const parameter_list& params) { return params.frame_size * params.channels * 2; }

constexpr std::int32_t settings_frame_bytes = frame_bytes(codec_settings);  // 11520

// Frames of a file of size bytes (>= 0), frames of frame_length bytes (> 0):
// size / frame_length, rounded up. The caller keeps it below 2^31
// (max_stream_input_bytes, file_stream.h).
std::int32_t frame_count(std::int64_t size, std::int32_t frame_length);

}  // namespace korvane
