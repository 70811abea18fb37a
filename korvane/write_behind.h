// A file's write-behind: a ring of whole frames of its decoded audio, filled
// by the file's relay thread in frame order and written to the output's
// temporary file by a writer thread, so that no relay waits on the disk.
// Pipelined, frames may come back out of order: each is stored in its slot as
// it comes, and kept once every frame before it is. The
// relay sends a frame only when the ring has room for its decoded bytes; when
// it has none it says so, and the writer wakes it once it has written.
//
// Every frame is kept whole, as the decoder gave it at the coding rate; the
// writer hands it to the output (audio_output.h), which keeps the input's
// length of it, aligned or not, and writes it as its format asks (resampled
// back, WAV, FLAC, Ogg Opus), on the writer's thread. For an Ogg Opus
// output the encoder's packet of each frame is kept beside it.
//
// What the relay and the writers share are the atomics below, each comment
// naming who writes it: frames kept (relay) and frames written (writers, one
// at a time), and the flags of their handshakes. The ring's slots pass
// between them by those counters, as the read-ahead's do.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/audio_output.h"
#include "base/byte_buffer.h"
#include "files/file_stream.h"

namespace korvane {

// Frames a write-behind holds (of the default frames: 552,960 bytes); the relay hands it
// to the writers once half of it waits.
constexpr std::int32_t write_behind_frames = 48;

struct write_behind {
  audio_output output;                     // the output and its temporary file: made by the loader before the
                                           // file is marked loaded, then the writers' alone
  byte_buffer ring;                        // ring_frames frames; frame k at slot k % ring_frames
  std::int32_t ring_frames = 0;            // frames the ring holds
  std::int32_t frame_bytes = 0;            // bytes of a whole frame
  byte_buffer packets;                     // Ogg Opus: ring_frames slots of packet_room bytes, frame k's packet
                                           // at slot k % ring_frames; empty otherwise
  std::vector<std::int32_t> packet_sizes;  // Ogg Opus: the bytes of each slot's packet
  std::int32_t packet_room = 0;            // Ogg Opus: the longest packet a slot holds
  std::mutex write_lock;                   // held by the writer that writes this file, so that one does at a time
  std::atomic<std::int32_t> kept{0};       // frames 0 .. kept - 1 are stored: written by the relay
  std::atomic<std::int32_t> written{0};    // frames below written are in the file: written by a writer
  std::atomic<bool> queued{false};         // handed to the writers and not yet written: set by the relay,
                                           // cleared by the writer
  std::atomic<bool> relay_waits{false};    // the relay found no room: set by the relay, cleared by the relay or
                                           // by the writer that wakes it
  std::atomic<bool> failed{false};         // a write failed (said already) or the file was dropped: nothing
                                           // more is written; set by a writer under write_lock
};

// Makes the ring for an output of frames frames of frame_bytes, with room
// for packets of up to packet_room bytes (0: no packets kept). False, with
// why, when memory ran out.
[[nodiscard]] bool begin_write_behind(write_behind& behind, std::int32_t frames, std::int32_t frame_bytes,
                                      std::int32_t packet_room, failure& why);

// The relay's side: true when frame k's decoded bytes will find room
// (every frame before k is kept or on its way); otherwise false, and the
// relay is woken once there is room.
[[nodiscard]] bool has_room_for(write_behind& behind, std::int32_t k);

// Keeps the encoder's packet of frame k, of size bytes, in its slot when
// packets are kept (before the frame itself; has_room_for(k) said so).
// False when it is longer than a slot holds.
[[nodiscard]] bool keep_packet(write_behind& behind, std::int32_t k, const std::uint8_t* packet, std::int32_t size);

// Keeps frame k (frame_bytes at pcm), the frame after the last one kept, in
// its slot (has_room_for(k) said so). Result: true when the writers should
// be handed the file now (half the ring waits).
[[nodiscard]] bool keep_frame(write_behind& behind, std::int32_t k, const std::uint8_t* pcm);

// Puts frame k (frame_bytes at pcm) into its slot, in any order among the
// frames not kept yet (has_room_for(k) said so); the writers see it once
// keep_frames_below passes it.
void store_frame(write_behind& behind, std::int32_t k, const std::uint8_t* pcm);

// Frames below end (each stored) are kept: the writers may take them.
// Result: as keep_frame's.
[[nodiscard]] bool keep_frames_below(write_behind& behind, std::int32_t end);

// Nothing more is written: the temporary file is removed, under the write
// lock (another writer may be writing it). For the writers, once the file
// has failed.
void drop_kept(write_behind& behind);

// What a writer's step came to.
enum class [[nodiscard]] write_outcome{
    written,  // done
    failed,   // failed now: why is its line, nothing more is written, the temporary file is removed
    dropped,  // nothing done: the file's write failed or it was dropped before, and its line was told then
};

// The writers' side: writes the frames kept and not yet written to the
// output; then, when last, finishes it (every byte of it in its temporary
// file, for commit_kept). Clears queued unless last. A failure's line is
// "cannot write output NAME: why". wake is set when the relay waits for the
// room made.
write_outcome write_kept(write_behind& behind, bool last, bool& wake, failure& why);

// The writers' side, after write_kept of the last frames: renames the
// finished output over its final name. A failure's line is "cannot write
// output NAME: why".
write_outcome commit_kept(write_behind& behind, failure& why);

}  // namespace korvane
