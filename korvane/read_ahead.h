// A file's read-ahead: a ring of whole frames of its input, filled by a
// loader thread and taken frame by frame by the file's relay thread, so that
// no relay waits on the disk. A frame stays in the ring until the relay says
// it no longer needs it (the encode request of a frame is sent from the ring,
// and may be sent again until its reply comes). When the relay finds its next
// frame not read yet it says so, and the loader wakes it once it is.
//
// Every frame is whole: the input is read as its coded stream
// (audio_input.h), decoded on the loader's thread when it is a container,
// with zeros past its end.
//
// What the loader and the relay share are the atomics below, each comment
// naming who writes it: frames filled (loader) and frames taken (relay), and
// the flags of their handshakes. The ring's slots pass between them by those
// counters: the loader writes a slot once the relay has taken its frame, the
// relay reads one once it is filled. The sizes and opened are set by the
// loader before the lane is loaded and only read from then on; the input and
// given_up are the loader's alone (any loader's, one at a time: the refill
// queue hands the file from one to the next).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "audio/audio_input.h"
#include "base/byte_buffer.h"
#include "files/file_stream.h"

namespace korvane {

// Frames a read-ahead holds (of the default 60 ms frames of 48 kHz stereo:
// 552,960 bytes, 2.9 s of audio); a loader refills it once half of it has
// been taken.
constexpr std::int32_t read_ahead_frames = 48;

struct read_ahead {
  audio_input input;                     // the open input
  byte_buffer ring;                      // ring_frames frames; frame k at slot k % ring_frames
  std::int32_t ring_frames = 0;          // frames the ring holds
  std::int32_t frame_bytes = 0;          // bytes of a whole frame
  file_identity opened;                  // the input as it was opened: set by the loader before the file is
                                         // marked loaded, looked at by the writer of its output at its end
  std::int32_t frames = 0;               // the frames of the input's coded stream
  std::atomic<std::int32_t> filled{0};   // frames 0 .. filled - 1 have been read: written by the loader
  std::atomic<std::int32_t> taken{0};    // frames below taken are no longer needed: written by the relay
  std::atomic<bool> queued{false};       // on the refill queue or being filled: set by the relay (by the
                                         // loader for the first read, before the lane is loaded), cleared by
                                         // the loader
  bool given_up = false;                 // the file failed (its read, or its lane): nothing more is read
  std::atomic<bool> relay_waits{false};  // the relay found its next frame not read: set by the relay, cleared
                                         // by the relay or by the loader that wakes it
};

// Files whose read-ahead has room, for the loaders.
struct refill_queue {
  std::mutex lock;               // guards files and closed; no system call under it
  std::condition_variable wake;  // loaders wait here
  std::deque<int> files;         // files to refill: relays add, loaders take
  bool closed = false;           // set at the run's end: loaders leave
};

// The loader's side. Makes the ring for an input just opened (ahead.input
// set), frames frames of frame_bytes, and reads its first frames. Result:
// true, or false with why one line ("cannot read input PATH: why") telling
// why the ring could not be made or the first read failed.
[[nodiscard]] bool begin_read_ahead(read_ahead& ahead, std::int32_t frame_bytes, std::int32_t frames, failure& why);

// Reads what the ring has room for (maybe nothing), up to the input's end,
// which read_coded checks to be the file as it was opened. Clears queued.
// Result: true, or false when the input could not be read or changed (why
// one line, as read_coded tells it; nothing more will be read). wake is set
// when the relay waits for what was read.
[[nodiscard]] bool refill(read_ahead& ahead, bool& wake, failure& why);

// The relay's side: the bytes of frame k (a whole frame), or null when they are not read yet (the relay is woken when
// they are). Frames before keep_from (k when not given; keep_from <= k, and never less than at the call before, with
// k - keep_from below half the ring) are given back to the loader; when the ring has room for a refill the file is put
// on queue.
const std::uint8_t* input_frame(read_ahead& ahead, refill_queue& queue, int file, std::int32_t k,
                                std::int32_t keep_from = -1);

// The loaders wait for a file to refill: its index, or -1 once the queue is
// closed.
int next_refill(refill_queue& queue);

// Lets the loaders leave.
void close_refills(refill_queue& queue);

}  // namespace korvane
