// What a relay thread of the coordinator keeps: the run's context that every
// relay reads, each of its files (where it stands, its requests out, its
// figures) and the thread's own state; and what befalls a relay's file
// whatever path it is on: its figures shown, its failure.
//
// A relay thread owns the files whose index is its own modulo the number of
// relay threads, and their worker pairs. Nothing here formats, prints or
// writes a file: lines go to the display, finished files to the writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_lane.h"
#include "output_writers.h"
#include "poll_watch.h"
#include "retransmission.h"
#include "run_shared.h"
#include "terminal/file_figures.h"
#include "wire/protocol.h"
#include "worker_link.h"

namespace korvane {

// Where a file stands.
enum class file_stage : std::uint8_t {
  waiting,   // not started yet
  running,   // started; its requests out tell where its frames are
  finished,  // handed to the writers
  failed     // reported; no output
};

// Requests a file has out at once: one frame in flight, at one of its
// workers; pipelined, up to W at each of its two workers (W = max_window at
// most).
constexpr int requests_out_per_file = 1;
constexpr int pipelined_requests_out_per_file = 2;
inline int requests_out_for(bool pipeline, int window) {
  return pipeline ? pipelined_requests_out_per_file * window : requests_out_per_file;
}

// How long a relay waits for a datagram or a wake-up before it looks at its
// files again.
constexpr int receive_timeout_ms = 100;
// The receive buffer asked for on each socket: room for the replies of every
// file at once (the system may grant less).
constexpr int wanted_receive_buffer = max_files * pipelined_requests_out_per_file * max_message_bytes * 2;

// What every relay thread reads during the run.
struct relay_context {
  int num_files = 0;                  // N
  int relays = 1;                     // T: file i belongs to relay thread i % T
  file_lanes* lanes = nullptr;        // the run's files: each relay works on its own files' relay sides
  run_shared* shared = nullptr;       // lines, start, end
  output_writers* writers = nullptr;  // where finished files go
  bool pipeline = false;              // -p: a file's next frame goes to its encoder while the
                                      // decoder still works on the one before; each stage's
                                      // figure is then the time its worker had a frame of the file
  int window = 1;                     // pipelined: W, the frames of a file at each worker at once
                                      // (1 .. max_window); 1 otherwise
  double poll_seconds = 0;            // how long a receive polls before it blocks
  double ready_deadline = 0;          // monotonic seconds by which every worker must have announced itself
  port_plan ports;                    // the run's ports: where each worker listens and replies from
};

// A file as its relay thread keeps it.
struct relay_file {
  int index = 0;                           // the file's index, its workers' id
  file_stage stage = file_stage::waiting;  // where it stands
  std::vector<request_slot> requests[2];   // by worker_role, its requests to each worker, frame f's at
                                           // f % their count: one each; pipelined W to the encoder and
                                           // 2W to the decoder (out, or waiting for the decoder's window)
  std::int32_t next_frame = 0;             // the next frame to send to its encoder worker
  std::int32_t encoded_below = 0;          // every frame below has its encoded reply
  std::int32_t decoded_below = 0;          // pipelined: every frame below has its decoded reply
  std::uint64_t decoded_ahead = 0;         // pipelined: bit n set: frame decoded_below + n has its decoded reply
  bool parked = false;                     // next_frame waits for its input or for room for its output
  timeval parked_release{};                // while parked: what let next_frame go, where its round trip
                                           // starts once it goes (the wait counts to the encoder's stage)
  bool drop_waits = false;                 // failed before it was loaded: its output goes to the
                                           // writers to remove once it is
  int out_at[2] = {0, 0};                  // pipelined, by worker_role: its requests out to that worker
  double busy_seconds[2] = {0, 0};         // pipelined, by worker_role: seconds that worker had at least one
                                           // of its frames, up to the end of its latest such stretch
  timeval busy_since[2]{};                 // pipelined, by worker_role: while out_at > 0, where the stretch began
  timeval idle_since[2]{};                 // pipelined, by worker_role: where its latest stretch ended
  file_figures figures;                    // its figures, copied whole to the display's
};

// Everything one relay thread owns.
struct relay_thread_state {
  int index = 0;                     // t, 0 .. T - 1
  int sock = -1;                     // its socket of the group (owned by the group)
  port_plan ports;                   // the run's ports (the context's), where its requests go
  relay_mailbox* mailbox = nullptr;  // its mailbox in the shared state: wakes it beside its socket
  std::vector<relay_file> files;     // its files, ascending: file i at i / T
  std::vector<std::uint8_t> buffer;  // receive buffer, max_message_bytes
  round_trips trips;                 // round trips seen, for the reply timeout
  poll_budget poll;                  // how long its receives poll before they block: the context's, 0
                                     // once its round trips grew (poll_watch.h) or its yields took long
  poll_watch polling;                // what it saw of its round trips while it polled
  double next_retry_check = 0;       // monotonic seconds of the next look for overdue replies
  int repeats_per_check = 1;         // requests sent again at one look: what its socket's buffer holds
  int retry_cursor = 0;              // file (position in files) where the next look starts
  std::uint32_t jitter_state = 1;    // spreads the waits, so that lost replies are not asked for in step
  int ready_count = 0;               // its workers that have announced themselves
  int unfinished = 0;                // its files neither finished nor failed
  int not_started = 0;               // its files waiting for their input once the files start
  int drops_waiting = 0;             // its failed files whose output waits for their load to be dropped
  int parked_files = 0;              // its files whose next frame waits for its input or output
  int workers_ended_seen = 0;        // run_shared::workers_ended at its last look
};

// File i of the relay (which owns it).
relay_file& file_of(relay_thread_state& relay, const relay_context& context, int i);

// True when file i (any value) is one of the relay's.
[[nodiscard]] bool owns_file(const relay_thread_state& relay, const relay_context& context, int i);

// The file's requests to its worker of role.
std::vector<request_slot>& requests_of(relay_file& file, worker_role role);

// The slot of frame k (>= 0) among the file's requests to its worker of role.
request_slot& request_of(relay_file& file, worker_role role, std::int32_t k);

// The lane of file i.
inline file_lane& lane_of(const relay_context& context, int i) { return lane_of(*context.lanes, i); }

// Copies file i's figures for the display.
void show_figures(relay_thread_state& relay, const relay_context& context, int i);

// File i fails for a reason the relay found: its lane fails with the line
// "file I (NAME): why" (fail_lane: told unless the lane has failed
// already), and the relay ends the file (end_failed_file).
void fail_file(relay_thread_state& relay, const relay_context& context, int i, const std::string& why);

// Ends file i, whose lane has failed: it sends nothing more, writes no
// output and no longer holds the run open, and the display shows it failed
// at once. Its output goes to the writers to remove (drop_output), once the
// file is loaded.
void end_failed_file(relay_thread_state& relay, const relay_context& context, int i);

// Takes the relay's mail (the caller was woken): ends each of its files
// whose lane has failed, that is loaded (a file failed as its loader opens
// it is ended at its start) and neither finished nor failed yet.
void handle_mail(relay_thread_state& relay, const relay_context& context);

// Fails the relay's unfinished files whose encoder or decoder worker has
// ended, one line each, and counts a worker that ended before it announced
// itself as announced, so that the other files can start.
void fail_files_of_ended_workers(relay_thread_state& relay, const relay_context& context);

}  // namespace korvane
