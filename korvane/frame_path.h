// The road of a file's frames through its two workers: frame k goes to the
// encoder worker as an encode request, its encoded reply is credited to the
// file's encode seconds and its packet goes on, with the same header, to the
// decoder worker as a decode request; the decoded reply is credited to the
// decode seconds and its PCM kept in the file's write-behind at frame k's
// place; then the next frame goes out, or the file is finished and handed to
// the writers. Both requests are kept in the file's request slot of their
// worker, so that one without a reply can be sent again as it stands.
//
// Pipelined (-p) with a window of W frames, frame k + 1 goes to the encoder
// while frame k is still there or at the decoder: up to W frames of the file
// at its encoder and W at its decoder (frames from the lowest not yet
// decoded on); a packet that comes back beyond the decoder's W waits for it,
// and the encoder takes no frame 2W or more past the lowest not yet decoded.
// The workers code their frames in frame order whatever order the requests
// come in (a lost request is sent again), and keep their last W replies for
// requests sent again. Replies may come back out of order; each decoded
// frame goes into its place, and the writers see the frames once every one
// before is in. W = 1: one frame at each worker, and one packet waiting.
//
// Time accounting: at each reply a stage's seconds become the file's elapsed
// time less the other stage's seconds, so the time since the file's previous
// reply goes to the stage that has just answered. Pipelined, the stages
// overlap, so each stage's seconds are the time its worker had at least one
// of the file's frames: stretches from what released the first request of a
// stretch (the file's start or the reply taken in just before it went out)
// to the reply that left the worker none: E <= T, D <= T and E + D >= T.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relay_state.h"

namespace korvane {

// Starts file i, whose input is loaded: its first frame goes to its encoder
// worker. A file whose lane has failed (refused, or failed as its loader
// opened it) ends without a word (its line was said); one whose input could
// not be opened fails with "Error reading frame! - file I".
void start_file(relay_thread_state& relay, const relay_context& context, int i);

// An encoded reply of length bytes from sender_port: its packet goes on to the
// decoder worker. Dropped unless it answers a request out (see take_reply).
void handle_encoded(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data,
                    std::size_t length, int sender_port);

// A decoded reply of length bytes from sender_port: stored, then the next
// frame goes out or the file is finished. Dropped as handle_encoded's.
void handle_decoded(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data,
                    std::size_t length, int sender_port);

// Sends the next frame of each file that waited for its input's read-ahead
// or its output's write-behind, where that has come; the others wait on.
void resume_parked_files(relay_thread_state& relay, const relay_context& context);

// Sends again the requests whose reply is overdue at now (monotonic seconds),
// no more at once than the receive buffer can take back; fails the files
// whose requests have had their tries.
void repeat_overdue_requests(relay_thread_state& relay, const relay_context& context, double now);

}  // namespace korvane
