#include "write_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace korvane {

bool begin_write_behind(write_behind& behind, std::int64_t size, std::int32_t frame_bytes, failure& why) {
  behind.frame_bytes = frame_bytes;
  behind.size = size;
  const std::int64_t frames = (size + frame_bytes - 1) / frame_bytes;
  behind.ring_frames = static_cast<std::int32_t>(std::min<std::int64_t>(write_behind_frames, frames));
  try {
    behind.ring.resize(static_cast<std::size_t>(behind.ring_frames) * frame_bytes);
  } catch (const std::bad_alloc&) {
    why = {ENOMEM, std::strerror(ENOMEM)};
    return false;
  }
  return true;
}

bool has_room_for(write_behind& behind, std::int32_t k) {
  if (k - behind.written.load() < behind.ring_frames) return true;
  // Said before a second look, so that a write between the two either is
  // seen here or wakes the relay.
  behind.relay_waits.store(true);
  if (k - behind.written.load() < behind.ring_frames) {
    behind.relay_waits.store(false);
    return true;
  }
  return false;
}

bool keep_frame(write_behind& behind, std::int32_t k, const std::uint8_t* pcm, std::size_t length) {
  std::memcpy(behind.ring.data() + static_cast<std::size_t>(k % behind.ring_frames) * behind.frame_bytes, pcm, length);
  behind.kept.store(k + 1, std::memory_order_release);
  return 2 * (k + 1 - behind.written.load(std::memory_order_relaxed)) >= behind.ring_frames &&
         !behind.queued.exchange(true);
}

void drop_kept(write_behind& behind) {
  std::lock_guard<std::mutex> hold(behind.write_lock);
  behind.failed.store(true);
  discard_output(behind.output);
}

bool write_kept(write_behind& behind, bool last, bool& wake, failure& why) {
  wake = false;
  std::lock_guard<std::mutex> hold(behind.write_lock);
  if (!last) behind.queued.store(false);
  if (behind.failed.load()) return false;
  std::int32_t first = behind.written.load(std::memory_order_relaxed);
  const std::int32_t kept = behind.kept.load(std::memory_order_acquire);
  bool ok = true;
  while (ok && first < kept) {
    const std::int32_t slot = first % behind.ring_frames;
    const std::int32_t piece = std::min(kept - first, behind.ring_frames - slot);
    const std::int64_t begin = static_cast<std::int64_t>(first) * behind.frame_bytes;
    const std::int64_t end = std::min(static_cast<std::int64_t>(first + piece) * behind.frame_bytes, behind.size);
    ok = write_piece(behind.output, behind.ring.data() + static_cast<std::size_t>(slot) * behind.frame_bytes,
                     static_cast<std::size_t>(end - begin), why);
    if (ok) first += piece;
  }
  if (ok && last) ok = commit_output(behind.output, why);
  if (!ok) {
    behind.failed.store(true);
    discard_output(behind.output);
  }
  behind.written.store(first);
  wake = behind.relay_waits.exchange(false);
  return ok;
}

}  // namespace korvane
