#include "input_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/codec_settings.h"

namespace korvane {

void begin_input_pieces(input_pieces& pieces, std::int32_t frame_bytes) {
  restart_input_pieces(pieces);
  pieces.piece.resize(static_cast<std::size_t>(lintvale_buffer_frames) * frame_bytes);
}

void restart_input_pieces(input_pieces& pieces) {
  pieces.first = 0;
  pieces.frames = 0;
}

const std::uint8_t* piece_frame(input_pieces& pieces, const input_file& input, std::int64_t size,
                                std::int32_t frame_bytes, std::int32_t k, failure& why) {
  if (k >= pieces.first + pieces.frames) {
    const std::int32_t frames = frame_count(size, frame_bytes);
    const std::int32_t count = std::min(lintvale_buffer_frames, frames - k);
    const std::int64_t position = static_cast<std::int64_t>(k) * frame_bytes;
    const std::int64_t end = std::min(position + static_cast<std::int64_t>(count) * frame_bytes, size);
    // Grown, shrunk or removed, the output would not be the input's transcoding.
    if (!read_piece(input, position, pieces.piece.data(), static_cast<std::size_t>(end - position), why) ||
        (k + count == frames && !input_unchanged(input, why)))
      return nullptr;
    pieces.first = k;
    pieces.frames = count;
  }
  return pieces.piece.data() + static_cast<std::size_t>(k - pieces.first) * frame_bytes;
}

const std::uint8_t* coded_frame(input_pieces& pieces, audio_input& input, std::int32_t frame_bytes, std::int32_t frames,
                                std::int32_t k, failure& why) {
  if (k >= pieces.first + pieces.frames) {
    const std::int32_t count = std::min(lintvale_buffer_frames, frames - k);
    if (!read_coded(input, pieces.piece.data(), static_cast<std::size_t>(count) * frame_bytes, why)) return nullptr;
    pieces.first = k;
    pieces.frames = count;
  }
  return pieces.piece.data() + static_cast<std::size_t>(k - pieces.first) * frame_bytes;
}

}  // namespace korvane
