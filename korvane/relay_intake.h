// A relay thread's intake: one datagram at a time from its socket, each
// handed on by its type to the start barrier (ready messages) or the frame
// path (encoded and decoded replies).
#pragma once

#include "relay_state.h"

namespace korvane {

// What one look at the socket came to.
enum class [[nodiscard]] intake{
    taken,    // a datagram was handled
    nothing,  // nothing came (the wait ran out, a wake-up came first, or nothing was queued)
    failed    // the receive failed: the run is stopped
};

// Takes one datagram, waiting for it up to receive_timeout_ms (polling first
// as relay.poll allows); a wake-up that comes first ends the wait, its
// mail handled, as nothing. With wait false, only what is queued is taken.
// all_ready, when given, is set when the ready message that completes the
// relay's workers came.
intake take_datagram(relay_thread_state& relay, const relay_context& context, bool* all_ready, bool wait = true);

// Takes what the socket holds, up to limit datagrams, without waiting.
void take_queued(relay_thread_state& relay, const relay_context& context, int limit);

}  // namespace korvane
