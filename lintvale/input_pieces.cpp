/*
 * Serves a file's frames from a buffer that coded_frame refills when the frame asked for lies past
 * its end.
 */
#include "input_pieces.h"

#include <algorithm>

namespace korvane {

void begin_input_pieces(input_pieces& pieces, std::int32_t frame_bytes) {
  restart_input_pieces(pieces);
  pieces.piece.resize(static_cast<std::size_t>(lintvale_buffer_frames) * frame_bytes);
}

void restart_input_pieces(input_pieces& pieces) {
  pieces.first = 0;
  pieces.frames = 0;
}

const std::uint8_t* coded_frame(input_pieces& pieces, audio_input& input, std::int32_t frame_bytes, std::int32_t frames,
                                std::int32_t k, failure& why) {
  // Of 150 frames, reads come at k = 0, 64 and 128, the last for 22 frames; frame 130 is then at
  // index 2. A new read overwrites the bytes handed out before.
  if (k >= pieces.first + pieces.frames) {
    const std::int32_t count = std::min(lintvale_buffer_frames, frames - k);
    if (!read_coded(input, pieces.piece.data(), static_cast<std::size_t>(count) * frame_bytes, why)) return nullptr;
    pieces.first = k;
    pieces.frames = count;
  }
  return pieces.piece.data() + static_cast<std::size_t>(k - pieces.first) * frame_bytes;
}

}  // namespace korvane
