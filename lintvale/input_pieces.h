// The baseline's input, read a piece of frames at a time: the coded stream
// of the file in work (audio_input.h) is read in pieces of
// lintvale_buffer_frames frames, in order, and a frame's bytes are taken
// from the piece that holds them.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_input.h"
#include "base/byte_buffer.h"
#include "base/failure.h"

namespace korvane {

// Frames read from an input at one system call (of the default frames: 737,280 bytes).
constexpr std::int32_t lintvale_buffer_frames = 64;

// The piece of the input in work.
struct input_pieces {
  byte_buffer piece;        // lintvale_buffer_frames frames' room
  std::int32_t first = 0;   // the frame at the start of piece
  std::int32_t frames = 0;  // frames in piece; 0 before the first read
};

// Makes the room for pieces of frame_bytes frames and forgets any piece
// read before. Memory that runs out throws std::bad_alloc, as every
// allocation of the set-up does (lintvale then runs no file).
void begin_input_pieces(input_pieces& pieces, std::int32_t frame_bytes);

// Forgets the piece read, for the next file.
void restart_input_pieces(input_pieces& pieces);

// The bytes of frame k of input's coded stream (audio_shape.h), frames of
// frame_bytes asked for in order, frames in all; the stream read a piece
// of frames at a time, zeros past its end. Null when the read failed; why
// then says why (read_coded).
[[nodiscard]] const std::uint8_t* coded_frame(input_pieces& pieces, audio_input& input, std::int32_t frame_bytes,
                                              std::int32_t frames, std::int32_t k, failure& why);

}  // namespace korvane
