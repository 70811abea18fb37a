/*
 * Moves a file's frames through a ring of slots to its output, between one relay that stores them
 * and writers that take turns under write_lock. After begin_write_behind, each frame goes through
 * has_room_for, then keep_packet where packets are kept, then its store; once the kept counter
 * passes it, write_kept writes it out. commit_kept comes after the write_kept call that finished
 * the output.
 */
#include "write_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/file_store.h"

namespace korvane {

bool begin_write_behind(write_behind& behind, std::int32_t frames, std::int32_t frame_bytes, std::int32_t packet_room,
                        failure& why) {
  behind.frame_bytes = frame_bytes;
  // A file of 10 frames gets 10 slots, so has_room_for is true at once for each of them.
  behind.ring_frames = std::min(write_behind_frames, frames);
  behind.packet_room = packet_room;
  const auto slots = static_cast<std::size_t>(behind.ring_frames);
  try {
    behind.ring.resize(slots * frame_bytes);
    if (packet_room > 0) {
      behind.packets.resize(slots * packet_room);
      behind.packet_sizes.assign(slots, 0);
    }
  } catch (const std::bad_alloc&) {
    why = {ENOMEM, std::strerror(ENOMEM)};
    return false;
  }
  return true;
}

// With 48 slots and written at 10, frame 57 finds room (47 < 48) but frame 58 does not: its slot,
// 10, still holds frame 10.
bool has_room_for(write_behind& behind, std::int32_t k) {
  if (k - behind.written.load() < behind.ring_frames) return true;
  // Said before a second look, so that a write between the two either is
  // seen here or wakes the relay.
  behind.relay_waits.store(true);
  // This load after the flag's store, and write_kept's exchange of the flag after its store of
  // written, need the default sequentially consistent order; with weaker ones each side could miss
  // the other.
  if (k - behind.written.load() < behind.ring_frames) {
    behind.relay_waits.store(false);
    return true;
  }
  return false;
}

bool keep_packet(write_behind& behind, std::int32_t k, const std::uint8_t* packet, std::int32_t size) {
  if (behind.packet_room == 0) return true;
  if (size < 0 || size > behind.packet_room) return false;
  const auto slot = static_cast<std::size_t>(k % behind.ring_frames);
  std::memcpy(behind.packets.data() + slot * behind.packet_room, packet, static_cast<std::size_t>(size));
  behind.packet_sizes[slot] = size;
  return true;
}

void store_frame(write_behind& behind, std::int32_t k, const std::uint8_t* pcm) {
  std::memcpy(behind.ring.data() + static_cast<std::size_t>(k % behind.ring_frames) * behind.frame_bytes, pcm,
              static_cast<std::size_t>(behind.frame_bytes));
}

bool keep_frames_below(write_behind& behind, std::int32_t end) {
  // Release pairs with the acquire load in write_kept, so a writer that sees this count also sees
  // the slots' bytes.
  behind.kept.store(end, std::memory_order_release);
  // Of 48 slots, 24 waiting frames are enough. The exchange then gives true to one call only,
  // until a writer clears queued.
  return 2 * (end - behind.written.load(std::memory_order_relaxed)) >= behind.ring_frames &&
         !behind.queued.exchange(true);
}

bool keep_frame(write_behind& behind, std::int32_t k, const std::uint8_t* pcm) {
  store_frame(behind, k, pcm);
  return keep_frames_below(behind, k + 1);
}

void drop_kept(write_behind& behind) {
  std::lock_guard<std::mutex> hold(behind.write_lock);
  behind.failed.store(true);
  discard_audio_output(behind.output);
}

namespace {

// Frame k from its slot to the output: its packet first, then its PCM.
bool write_frame(write_behind& behind, std::int32_t k, failure& why) {
  const auto slot = static_cast<std::size_t>(k % behind.ring_frames);
  if (behind.packet_room > 0 && !write_packet(behind.output, behind.packets.data() + slot * behind.packet_room,
                                              static_cast<std::size_t>(behind.packet_sizes[slot]), why))
    return false;
  return write_decoded(behind.output, behind.ring.data() + slot * behind.frame_bytes,
                       static_cast<std::size_t>(behind.frame_bytes), why);
}

}  // namespace

write_outcome write_kept(write_behind& behind, bool last, bool& wake, failure& why) {
  wake = false;
  std::lock_guard<std::mutex> hold(behind.write_lock);
  // Cleared before kept is read, so that frames kept after that read can have the file handed over
  // again.
  if (!last) behind.queued.store(false);
  if (behind.failed.load()) return write_outcome::dropped;
  std::int32_t first = behind.written.load(std::memory_order_relaxed);
  const std::int32_t kept = behind.kept.load(std::memory_order_acquire);
  bool ok = true;
  while (ok && first < kept) {
    ok = write_frame(behind, first, why);
    if (ok) ++first;
  }
  if (ok && last) ok = finish_audio_output(behind.output, why);
  if (!ok) {
    behind.failed.store(true);
    discard_audio_output(behind.output);
  }
  // Stored only after the writes, since it frees the slots for reuse. After a failure it stops at
  // the first frame not written, and a waiting relay is still woken.
  behind.written.store(first);
  wake = behind.relay_waits.exchange(false);
  return ok ? write_outcome::written : write_outcome::failed;
}

write_outcome commit_kept(write_behind& behind, failure& why) {
  std::lock_guard<std::mutex> hold(behind.write_lock);
  // An output whose write failed is never renamed into place.
  if (behind.failed.load()) return write_outcome::dropped;
  if (commit_output(behind.output.file, why)) return write_outcome::written;
  why.text = output_failure_line(behind.output.plan.message_name, why.text);
  behind.failed.store(true);
  discard_audio_output(behind.output);
  return write_outcome::failed;
}

}  // namespace korvane
