// A relay thread's intake: what its socket holds, taken in one system call
// (up to relay_batch_slots datagrams), each handed on in turn by its type to the start barrier (ready messages) or the frame
// path (encoded and decoded replies).
#pragma once

#include "relay_state.h"

namespace korvane {

// What one look at the socket came to.
enum class [[nodiscard]] intake{
    taken,    // one datagram or more was handled
    nothing,  // nothing came (the wait ran out, a wake-up came first, or nothing was queued)
    failed    // the receive failed: the run is stopped
};

// Takes what the socket holds (relay.batch.count datagrams), waiting for
// something up to receive_timeout_ms (polling first as relay.poll allows); a
// wake-up that comes first ends the wait, its mail handled, as nothing. With
// wait false, only what is queued is taken. all_ready, when given, is set
// when the ready message that completes the relay's workers came. Waiting,
// the relay stops polling once its round trips grew (poll_watch.h).
intake take_datagrams(relay_thread_state& relay, const relay_context& context, bool* all_ready, bool wait = true);

// Takes what the socket holds, up to limit datagrams (or the batch past it),
// without waiting.
void take_queued(relay_thread_state& relay, const relay_context& context, int limit);

}  // namespace korvane
