// The coordinator's dispatch loop: every call takes one datagram from the
// coordinator port and acts on it. Ready messages are counted until every
// worker has announced itself, which starts every file; an encoded reply goes
// on to the file's decoder worker; a decoded reply is stored into the file's
// output image and the next frame goes to the encoder worker, or the file is
// finished and its output written. Every file has at most one frame in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_table.h"
#include "progress.h"
#include "protocol.h"
#include "udp.h"
#include "worker_link.h"

// Where a file's frame in flight is.
enum class file_stage : std::uint8_t {
  waiting,   // not started yet
  encoding,  // frame chunk[i] is at the encoder worker
  decoding,  // frame chunk[i] is at the decoder worker
  finished,  // output written (or its write reported)
  failed     // reported; no output
};

// How long the workers have to announce themselves.
constexpr int ready_timeout_ms = 10000;
// How long a receive blocks before the loop looks at its flags and deadlines.
constexpr int receive_timeout_ms = 100;
// The receive buffer asked for: room for every file's reply at once (the
// system may grant less).
constexpr int wanted_receive_buffer = max_files * max_message_bytes * 2;

// A request without a reply is sent again, header and payload unchanged:
// datagrams can be lost (a full receive buffer drops them silently). The
// wait grows with each try; after max_request_tries the file fails.
constexpr double min_reply_timeout = 0.2;   // seconds, the shortest wait for a reply
constexpr double max_reply_timeout = 2.0;   // seconds, the longest wait between two tries
constexpr int max_request_tries = 8;
constexpr double retry_check_interval = 0.05;  // seconds between two looks for overdue replies

// Round trips seen so far (requests answered at their first try), in the
// manner of TCP's estimator: the wait for a reply is srtt + 4 x rttvar.
struct round_trips {
  bool sampled = false;  // false until the first round trip
  double srtt = 0;       // smoothed round trip, seconds
  double rttvar = 0;     // its smoothed deviation, seconds
};

// A file's request in flight, kept so that it can be sent again as it stands.
struct request_in_flight {
  int length = 0;       // bytes of the request in requests, 0 when none
  int tries = 0;        // times it has been sent
  double sent_at = 0;   // monotonic seconds of the latest send
  double overdue = 0;   // monotonic seconds from which it is sent again
};

struct korvane_state {
  fd_holder sock;                        // bound to the coordinator port on every local address
  std::vector<std::uint8_t> buffer;      // receive buffer, max_message_bytes
  std::vector<std::uint8_t> requests;    // per file, max_message_bytes: its request in flight
  std::vector<request_in_flight> in_flight;  // per file: that request's length, tries and send time
  round_trips trips;                     // round trips seen, for the reply timeout
  double next_retry_check = 0;           // monotonic seconds of the next look for overdue replies
  int repeats_per_check = 1;             // requests sent again at one look: what the receive buffer holds
  int retry_cursor = 0;                  // file where the next look starts, so that every file gets its turn
  std::uint32_t jitter_state = 1;        // spreads the waits, so that lost replies are not asked for in step
  std::int32_t num_files = 0;            // N, the number of files
  parameter_list params;                 // codec parameters of every frame
  file_table table;                      // files in command-line order; index = worker id
  std::vector<std::string> output_args;  // output argument of each file, for messages
  std::vector<file_stage> stage;         // per file: where its frame is
  std::vector<std::int32_t> process_ready;  // decoder i at i, encoder i at N + i: 1 once announced
  bool files_started = false;            // the run's files have been started (once per run)
  std::chrono::steady_clock::time_point ready_deadline;  // when waiting for ready messages gives up
  std::vector<std::int16_t> frame;       // one frame of samples: channels x frame_size
  progress_display display;              // the live display; its stream takes the messages too
  worker_processes workers;              // the worker processes, by file
  int failed_files = 0;                  // files that failed (frame, output or start)
  bool run_over = false;                 // set when the run has ended; exit_status then holds
  int exit_status = 0;                   // the process's exit status once run_over
};

// The codec parameters of every run.
parameter_list coordinator_parameters();

// Takes one datagram (or a receive timeout) and acts on it; also looks at
// the stop flags, ended workers and the ready deadline. When the run is over
// it has stopped every worker, and state.run_over and exit_status tell.
void mainloop(korvane_state& state);

// Ends the run with a failure: one line (message, without newline) on the
// display stream, the display left in place, every worker stopped.
void abort_run(korvane_state& state, const std::string& message, int exit_status);
