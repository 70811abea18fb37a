// A relay thread of the coordinator, start to end. It collects the ready
// messages of its files' workers (start_barrier.h); once every worker of the
// run has announced itself, it starts each of its files as soon as its input
// is loaded, and then takes one datagram after another from its own socket
// (relay_intake.h), each reply moving its file's frames on (frame_path.h).
// Between datagrams it fails the files of workers that ended and sends again
// the requests whose replies are overdue (retransmission.h). Every file has
// at most one frame in flight, or pipelined one request at each worker.
#pragma once

#include "relay_state.h"

namespace korvane {

// Sets relay up as thread index of context.relays, on socket sock, with its
// files. repeats_per_check: requests its socket's receive buffer holds.
void prepare_relay(relay_thread_state& relay, int index, int sock, const relay_context& context, int repeats_per_check);

// The thread's whole life: ready messages; once every worker has announced
// itself, each file as soon as its input is loaded; frames, until all its
// files are finished or failed or the run stops; then relay_done. Memory
// that runs out on the way stops the run (run_out_of_memory).
void run_relay(relay_thread_state& relay, const relay_context& context);

}  // namespace korvane
