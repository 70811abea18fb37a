#include "codec/codec_settings.h"

#include <cstring>

namespace korvane {

bool operator==(const parameter_list& a, const parameter_list& b) {
  return a.frame_size == b.frame_size && a.sample_rate == b.sample_rate && a.channels == b.channels &&
         a.application == b.application && a.bitrate == b.bitrate && a.max_frame_size == b.max_frame_size &&
         a.max_packet_size == b.max_packet_size;
}

frame_span frame_of(std::int64_t size, std::int32_t k, std::int32_t frame_length) {
  frame_span span;
  span.position = static_cast<std::int64_t>(k) * frame_length;
  const std::int64_t left = size - span.position;
  span.length = static_cast<std::int32_t>(left < frame_length ? left : frame_length);
  return span;
}

std::int32_t frame_count(std::int64_t size, std::int32_t frame_length) {
  return static_cast<std::int32_t>((size + frame_length - 1) / frame_length);
}

bool is_last_frame(std::int64_t size, std::int32_t k, std::int32_t frame_length) {
  return (static_cast<std::int64_t>(k) + 1) * frame_length >= size;
}

void pad_short_frame(const std::uint8_t* pcm, std::int32_t length, std::uint8_t* frame, std::int32_t frame_length) {
  if (length > 0) std::memcpy(frame, pcm, static_cast<std::size_t>(length));
  if (frame_length > length) std::memset(frame + length, 0, static_cast<std::size_t>(frame_length - length));
}

}  // namespace korvane
