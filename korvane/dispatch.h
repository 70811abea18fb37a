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

struct korvane_state {
  fd_holder sock;                        // bound to the coordinator port on every local address
  std::vector<std::uint8_t> buffer;      // receive buffer, max_message_bytes
  std::vector<std::uint8_t> send_buffer; // where requests are built, max_message_bytes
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
