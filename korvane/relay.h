// A relay thread of the coordinator. It owns the files whose index is its own
// modulo the number of relay threads, and their worker pairs: it collects their
// ready messages, starts them once every worker of the run has announced
// itself, and then takes one datagram after another from its own socket: an
// encoded reply goes on to the file's decoder worker, a decoded reply is stored
// into the file's output image and the next frame goes to the encoder worker,
// or the file is finished and handed to the writers. Every file has at most one
// frame in flight. What the display shows is copied into the shared figures;
// nothing here formats, prints or writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_table.h"
#include "output_writers.h"
#include "protocol.h"
#include "run_shared.h"
#include "worker_link.h"

// Where a file's frame in flight is.
enum class file_stage : std::uint8_t {
  waiting,   // not started yet
  encoding,  // frame chunk[i] is at the encoder worker
  decoding,  // frame chunk[i] is at the decoder worker
  finished,  // handed to the writers
  failed     // reported; no output
};

// How long a receive blocks before the thread looks at the run's end.
constexpr int receive_timeout_ms = 100;
// How long a relay waits between two looks for loaded inputs while some of
// its files wait for theirs and no datagram is there.
constexpr int input_wait_us = 100;
// The receive buffer asked for on each socket: room for the replies of every
// file at once (the system may grant less).
constexpr int wanted_receive_buffer = max_files * max_message_bytes * 2;

// A request without a reply is sent again, header and payload unchanged:
// datagrams can be lost (a full receive buffer drops them silently). The
// wait grows with each try; after max_request_tries the file fails.
constexpr double min_reply_timeout = 0.2;   // seconds, the shortest wait for a reply
constexpr double max_reply_timeout = 2.0;   // seconds, the longest wait between two tries
constexpr int max_request_tries = 8;
constexpr double retry_check_interval = 0.05;  // seconds between two looks for overdue replies

// How long the workers have to announce themselves, from the moment the
// relays start.
constexpr int ready_timeout_seconds = 10;

// Round trips seen so far (requests answered at their first try), in the
// manner of TCP's estimator: the wait for a reply is srtt + 4 x rttvar.
struct round_trips {
  bool sampled = false;  // false until the first round trip
  double srtt = 0;       // smoothed round trip, seconds
  double rttvar = 0;     // its smoothed deviation, seconds
};

// A file's request in flight, kept so that it can be sent again as it stands.
struct request_in_flight {
  int length = 0;       // bytes of the request, 0 when none
  int tries = 0;        // times it has been sent
  double sent_at = 0;   // monotonic seconds of the latest send
  double overdue = 0;   // monotonic seconds from which it is sent again
};

// What every relay thread reads during the run; each writes only the
// entries of the table that belong to its own files.
struct relay_context {
  parameter_list params;             // codec parameters of every frame
  int num_files = 0;                 // N
  int relays = 1;                    // T: file i belongs to relay thread i % T
  file_table* table = nullptr;       // the run's files; inputs and names fixed before the relays start
  run_shared* shared = nullptr;      // display figures, lines, start, end
  output_writers* writers = nullptr; // where finished files go
  double poll_seconds = 0;           // how long a receive polls before it blocks
  double ready_deadline = 0;         // monotonic seconds by which every worker must have announced itself
  const std::vector<std::string>* refused = nullptr;  // per file: why it was refused before the run
                                                      // (already said), or empty
};

// A file as its relay thread keeps it.
struct relay_file {
  int index = 0;                            // the file's index, its workers' id
  file_stage stage = file_stage::waiting;   // where its frame is
  request_in_flight request;                // its request in flight
  std::vector<std::uint8_t> request_bytes;  // that request, max_message_bytes; of a whole frame only its header
  const std::uint8_t* request_pcm = nullptr;  // a whole frame's PCM in the input image, sent after the
                                              // header without a copy; null when request_bytes hold it all
  file_figures figures;                     // its figures, copied whole to the display's
};

// Everything one relay thread owns.
struct relay_thread {
  int index = 0;                          // t, 0 .. T - 1
  int sock = -1;                          // its socket of the group (owned by the group)
  std::vector<relay_file> files;          // its files, ascending: file i at i / T
  std::vector<std::uint8_t> buffer;       // receive buffer, max_message_bytes
  std::vector<std::uint8_t> short_frame;  // a short last frame padded to a whole one
  round_trips trips;                      // round trips seen, for the reply timeout
  double next_retry_check = 0;            // monotonic seconds of the next look for overdue replies
  int repeats_per_check = 1;              // requests sent again at one look: what its socket's buffer holds
  int retry_cursor = 0;                   // file (position in files) where the next look starts
  std::uint32_t jitter_state = 1;         // spreads the waits, so that lost replies are not asked for in step
  int ready_count = 0;                    // its workers that have announced themselves
  int unfinished = 0;                     // its files neither finished nor failed
  int not_started = 0;                    // its files waiting for their input once the files start
  int workers_ended_seen = 0;             // run_shared::workers_ended at its last look
};

// Sets relay up as thread index of context.relays, on socket sock, with its
// files. repeats_per_check: requests its socket's receive buffer holds.
void prepare_relay(relay_thread& relay, int index, int sock, const relay_context& context, int repeats_per_check);

// The thread's whole life: ready messages; once every worker has announced
// itself, each file as soon as its input is loaded; frames, until all its
// files are finished or failed or the run stops; then relay_done.
void run_relay(relay_thread& relay, const relay_context& context);
