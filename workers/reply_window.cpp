/*
 * Sorts requests by how far their frame is from next_frame, and stores replies and early requests
 * in fixed slots indexed by frame_id modulo depth. A caller first places a request, then holds it
 * or codes it into its reply slot, advances with frame_coded and drains the early requests.
 */
#include "reply_window.h"

#include <cstring>

namespace korvane {

void make_reply_window(reply_window& window, int depth) {
  window.depth = depth;
  window.next_frame = 0;
  window.replies.assign(static_cast<std::size_t>(depth), kept_reply{});
  for (kept_reply& reply : window.replies) reply.data.assign(max_message_bytes, 0);
  window.early.clear();
  if (depth == 1) return;
  window.early.assign(static_cast<std::size_t>(depth), early_request{});
  for (early_request& request : window.early) request.data.assign(max_message_bytes, 0);
}

namespace {

std::size_t slot_of(const reply_window& window, std::int32_t frame_id) {
  return static_cast<std::size_t>(frame_id % window.depth);
}

// held must be tested: an empty slot has file_id 0 and frame_id 0, which would match frame 0 of
// file 0.
bool answers(const kept_reply& reply, const frame_header& header) {
  return reply.held && reply.file_id == header.file_id && reply.frame_id == header.frame_id;
}

}  // namespace

window_place place_request(const reply_window& window, const frame_header& header) {
  if (window.depth == 1) return answers(window.replies[0], header) ? window_place::repeat : window_place::code;
  // 64 bits: frame_id comes from outside and may be anything.
  const std::int64_t ahead = static_cast<std::int64_t>(header.frame_id) - window.next_frame;
  if (ahead == 0) return window_place::code;
  if (ahead > 0) return ahead < window.depth ? window_place::hold : window_place::too_far;
  // With depth 4 and next_frame 5, frame 1 can still be repeated, since slot 1 is overwritten only
  // when frame 5 is coded; frame 0 is too old. The negative test keeps slot_of from giving an
  // index out of range.
  if (ahead < -window.depth || header.frame_id < 0) return window_place::too_old;
  return answers(window.replies[slot_of(window, header.frame_id)], header) ? window_place::repeat
                                                                           : window_place::too_old;
}

kept_reply& reply_slot(reply_window& window, std::int32_t frame_id) {
  return window.depth == 1 ? window.replies[0] : window.replies[slot_of(window, frame_id)];
}

void hold_request(reply_window& window, std::int32_t frame_id, const std::uint8_t* data, std::size_t length) {
  early_request& request = window.early[slot_of(window, frame_id)];
  request.held = true;
  request.frame_id = frame_id;
  request.length = length;
  std::memcpy(request.data.data(), data, length);
}

void frame_coded(reply_window& window) { ++window.next_frame; }

const early_request* take_early_request(reply_window& window) {
  if (window.depth == 1) return nullptr;
  // Frames depth apart share a slot, so the stored frame_id must also equal next_frame.
  early_request& request = window.early[slot_of(window, window.next_frame)];
  if (!request.held || request.frame_id != window.next_frame) return nullptr;
  request.held = false;
  return &request;
}

}  // namespace korvane
