/*
 * Passes an input's frames from a loader to a relay through a fixed ring. The loader side reads
 * into free slots and then raises filled; the relay side raises taken and queues the file for
 * another refill once enough slots are free. begin_read_ahead comes first, since it sets the sizes
 * the slot arithmetic divides by. The queued flag keeps a file from being queued twice.
 */
#include "read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/file_store.h"

namespace korvane {

namespace {

// Reads count frames from frame first into their slots (count fits in the
// ring's room). True, or false with why.
bool read_frames(read_ahead& ahead, std::int32_t first, std::int32_t count, failure& why) {
  while (count > 0) {
    const std::int32_t slot = first % ahead.ring_frames;
    // A run stops at the ring's end and goes on at slot 0: with 48 slots, 20 frames from frame 40
    // are read as 8, then 12.
    const std::int32_t piece = std::min(count, ahead.ring_frames - slot);
    std::uint8_t* dest = ahead.ring.data() + static_cast<std::size_t>(slot) * ahead.frame_bytes;
    // The coded stream is read in order: first is where the last read ended.
    if (!read_coded(ahead.input, dest, static_cast<std::size_t>(piece) * ahead.frame_bytes, why)) return false;
    first += piece;
    count -= piece;
  }
  return true;
}

}  // namespace

bool begin_read_ahead(read_ahead& ahead, std::int32_t frame_bytes, std::int32_t frames, failure& why) {
  ahead.frame_bytes = frame_bytes;
  ahead.opened = ahead.input.file.identity;
  ahead.frames = frames;
  ahead.ring_frames = std::min(read_ahead_frames, ahead.frames);
  try {
    ahead.ring.resize(static_cast<std::size_t>(ahead.ring_frames) * frame_bytes);
  } catch (const std::bad_alloc&) {
    why = {ENOMEM, input_failure_line(ahead.input.path, std::strerror(ENOMEM))};
    return false;
  }
  ahead.queued.store(true);
  bool wake = false;
  return refill(ahead, wake, why);
}

bool refill(read_ahead& ahead, bool& wake, failure& why) {
  wake = false;
  const std::int32_t filled = ahead.filled.load(std::memory_order_relaxed);
  const std::int32_t taken = ahead.taken.load(std::memory_order_acquire);
  // With a ring of 48, filled 60 and taken 40, 28 slots are free; an input of 70 frames leaves
  // only 10 to read.
  const std::int32_t count = std::min(ahead.ring_frames - (filled - taken), ahead.frames - filled);
  if (!ahead.given_up && count > 0) {
    if (!read_frames(ahead, filled, count, why)) {
      ahead.given_up = true;
      ahead.input = audio_input();
      ahead.queued.store(false);
      return false;
    }
    // Sequentially consistent, like the exchange of relay_waits below: with weaker orders the
    // relay could miss the new count while this side misses its flag.
    ahead.filled.store(filled + count);
    if (filled + count == ahead.frames) ahead.input = audio_input();  // all read: the file is let go
  }
  ahead.queued.store(false);
  wake = ahead.relay_waits.exchange(false);
  return true;
}

const std::uint8_t* input_frame(read_ahead& ahead, refill_queue& queue, int file, std::int32_t k,
                                std::int32_t keep_from) {
  const std::int32_t taken = keep_from < 0 ? k : keep_from;
  ahead.taken.store(taken, std::memory_order_release);
  std::int32_t filled = ahead.filled.load();
  // At 48 slots a refill is due from 24 free. The exchange stands last, so queued is set only when
  // the file is pushed.
  if (filled < ahead.frames && 2 * (ahead.ring_frames - (filled - taken)) >= ahead.ring_frames &&
      !ahead.queued.exchange(true)) {
    {
      std::lock_guard<std::mutex> hold(queue.lock);
      queue.files.push_back(file);
    }
    queue.wake.notify_one();
  }
  if (k >= filled) {
    // Said before a second look, so that a fill between the two either is
    // seen here or wakes the relay.
    ahead.relay_waits.store(true);
    filled = ahead.filled.load();
    if (k >= filled) return nullptr;
    ahead.relay_waits.store(false);
  }
  return ahead.ring.data() + static_cast<std::size_t>(k % ahead.ring_frames) * ahead.frame_bytes;
}

int next_refill(refill_queue& queue) {
  std::unique_lock<std::mutex> hold(queue.lock);
  queue.wake.wait(hold, [&] { return !queue.files.empty() || queue.closed; });
  // Files queued before the close are still handed out first.
  if (queue.files.empty()) return -1;
  const int file = queue.files.front();
  queue.files.pop_front();
  return file;
}

void close_refills(refill_queue& queue) {
  {
    // Set under the lock, or a loader about to sleep could miss the wake-up.
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.closed = true;
  }
  queue.wake.notify_all();
}

}  // namespace korvane
