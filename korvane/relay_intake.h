// A relay thread's intake: one datagram at a time from its socket, each
// handed on by its type to the start barrier (ready messages) or the frame
// path (encoded and decoded replies).
#pragma once

#include "relay_state.h"

// What one look at the socket came to.
enum class intake {
  taken,    // a datagram was handled
  nothing,  // nothing came (a receive timeout, or nothing queued)
  failed    // the receive failed: the run is stopped
};

// Takes one datagram, waiting for it as long as the socket's receive timeout
// (polling first for context.poll_seconds); with no_wait, only what is
// queued. all_ready, when given, is set when the ready message that
// completes the relay's workers came.
intake take_datagram(relay_thread_state& relay, const relay_context& context, bool* all_ready, bool no_wait = false);

// Takes what the socket holds, up to limit datagrams, without waiting.
void take_queued(relay_thread_state& relay, const relay_context& context, int limit);
