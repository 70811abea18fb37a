/*
 * Compares two parameter sets field by field and turns a byte length into a frame count.
 */
#include "codec/codec_settings.h"

namespace korvane {

bool operator==(const parameter_list& a, const parameter_list& b) {
  return a.frame_size == b.frame_size && a.sample_rate == b.sample_rate && a.channels == b.channels &&
         a.application == b.application && a.bitrate == b.bitrate && a.max_frame_size == b.max_frame_size &&
         a.max_packet_size == b.max_packet_size;
}

std::int32_t frame_count(std::int64_t size, std::int32_t frame_length) {
  // Adding frame_length - 1 rounds up: 11521 bytes in frames of 11520 give 23040 / 11520 = 2, and
  // 0 bytes give 0.
  return static_cast<std::int32_t>((size + frame_length - 1) / frame_length);
}

}  // namespace korvane
