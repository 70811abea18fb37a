// A worker's window on its file's frames: the replies it sent last, kept so
// that a request sent again (its reply was lost) is answered without coding
// its frame a second time, and, with a depth W above 1, the requests that came
// before their turn. A codec keeps state from frame to frame, so in a window
// the frames are coded strictly in frame_id order from frame 0 whatever order
// their requests come in: the bytes never depend on loss or reordering.
//
// With W = 1 a request is coded as it comes, and only the last reply is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/protocol.h"

namespace korvane {

// A reply kept for a repeated request.
struct kept_reply {
  bool held = false;               // a reply is kept here
  std::int32_t file_id = 0;        // of the request it answers
  std::int32_t frame_id = 0;       // likewise
  int length = 0;                  // its bytes in data; 0 when the writer refused it
  std::vector<std::uint8_t> data;  // the reply, max_message_bytes, allocated once at start
};

// A request that came before its turn (W > 1), as it came.
struct early_request {
  bool held = false;               // a request waits here
  std::int32_t frame_id = 0;       // the frame it carries
  std::size_t length = 0;          // its bytes in data
  std::vector<std::uint8_t> data;  // the request, max_message_bytes, allocated once at start
};

// The whole window, held for the worker's life.
struct reply_window {
  int depth = 1;                     // W, 1 .. max_window
  std::int32_t next_frame = 0;       // W > 1: the frame to code next
  std::vector<kept_reply> replies;   // W slots, frame f's reply at f % W (W = 1: the last reply)
  std::vector<early_request> early;  // W > 1: W slots, frame f's early request at f % W; empty for W = 1
};

// Where a well-formed request stands against the window.
enum class window_place {
  code,     // its turn (W = 1: any request not answered last): code it now
  hold,     // W > 1: up to W - 1 frames early: held until the frames before it are coded
  repeat,   // answered already, its reply kept: send that again
  too_old,  // W > 1: before the replies kept, or not the request a kept reply answers
  too_far,  // W > 1: W or more frames ahead of the frame to code next
};

// Makes the window of depth (1 .. max_window), its buffers allocated.
void make_reply_window(reply_window& window, int depth);

// Where the request with header stands.
window_place place_request(const reply_window& window, const frame_header& header);

// The slot that keeps (or is to keep) the reply to frame_id.
kept_reply& reply_slot(reply_window& window, std::int32_t frame_id);

// Keeps the early request of length bytes (at most max_message_bytes) for
// frame_id (place_request said hold); a copy already held is replaced.
void hold_request(reply_window& window, std::int32_t frame_id, const std::uint8_t* data, std::size_t length);

// The frame just coded was the next one: the window moves on by one.
void frame_coded(reply_window& window);

// W > 1: the held request whose turn has come, taken out of the window (the
// caller codes it before the window changes again); null when none waits.
const early_request* take_early_request(reply_window& window);

}  // namespace korvane
