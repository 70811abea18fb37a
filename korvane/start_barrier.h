// The start of the files. Each relay thread collects the ready messages of
// its own files' workers (taking them from its socket, relay.cpp); once it
// has all of them it says so and waits for the other relay threads, and the
// files of every thread start together once every worker of the run has
// announced itself. A worker that ends before it announces itself counts as
// announced (its file fails), so that the others can start; workers that
// stay silent past the deadline stop the run, with a line that names them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "relay_state.h"

namespace korvane {

// How long the workers have to announce themselves, from the moment the
// relays start.
constexpr int ready_timeout_seconds = 10;

// A ready message of length bytes from sender_port: counted once for a worker
// of the relay's files that sends from its own port; anything else changes
// nothing. Result: true once every worker of the relay's files has announced
// itself.
bool handle_ready(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data, std::size_t length,
                  int sender_port);

// The workers that have not announced themselves, for the deadline's line:
// "mirrel 0 (a.raw), tessick 3 (d.raw)", the first eight by name, then
// " and N more".
std::string missing_workers(const relay_context& context);

// True once every worker of the relay's files has announced itself.
bool all_workers_ready(const relay_thread_state& relay);

// Says that the relay has all its workers, then waits until every relay
// thread has all of its own; the last to say so starts the files (go).
// Result: true when the files may start; false when the run stopped first.
bool join_start(const relay_context& context);

}  // namespace korvane
