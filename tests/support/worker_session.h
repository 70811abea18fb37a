// Test support: a codec worker run as the coordinator runs it, with the
// test in the coordinator's place on a UDP port of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "wire/protocol.h"
#include "wire/udp.h"

using namespace korvane;

using bytes = std::vector<std::uint8_t>;

// Only to end a hang; reaching one fails the test (hang_bound_ms, process.h).
const int receive_timeout_ms = hang_bound_ms(60);
const int exit_timeout_ms = hang_bound_ms(120);

// The coordinator's parameters: 2880, 48000, 2, 2049, 64000, 2880, 5760.
parameter_list coordinator_params();
// A header of the coordinator's parameters for file_id and frame_id.
frame_header coordinator_header(std::int32_t file_id, std::int32_t frame_id);

// A socket bound to 127.0.0.1 at port (or address at port) with the receive
// timeout set; fails the test (fatal) when that cannot be done.
fd_holder bound_socket(int port, std::uint32_t address = loopback_address);

// One worker program and the coordinator's end of its link.
struct worker_session {
  temp_dir dir;           // holds the worker's output files
  int worker_port;        // the worker's own port
  int coordinator_port;   // the test's port, where the worker sends
  fd_holder coordinator;  // bound to 127.0.0.1 at coordinator_port before the worker starts
  child_process child;    // the worker; killed when the session goes
  worker_session(const std::string& program, int worker_port, int coordinator_port, int worker_id);
  // spec gives the path, argument 0 and environment; the three arguments are added.
  worker_session(program_spec spec, int worker_port, int coordinator_port, int worker_id);
  worker_session(const std::string& program, const std::vector<std::string>& args, int coordinator_port);
};

// Sends data as one datagram from a fresh socket bound to from (host order)
// to 127.0.0.1 at port.
void send_datagram(int port, const bytes& data, std::uint32_t from = loopback_address);
// Sends data to the session's worker.
void send_to_worker(const worker_session& session, const bytes& data);
// The next datagram at the coordinator port; empty, with a test failure, on timeout.
bytes receive_message(worker_session& session);
// As receive_message; sender_port is set to the port the datagram came from (-1 on timeout).
bytes receive_message(worker_session& session, int& sender_port);
// Receives the ready message; true when it is the six bytes 'S', role, id.
bool receive_ready(worker_session& session, std::uint8_t role, int worker_id);
// True when no datagram waits at the coordinator port now.
bool nothing_queued(worker_session& session);
// Sends the kill message and waits for the worker's end.
const run_result& kill_worker(worker_session& session);

// A named datagram that a worker must drop.
struct malformed_case {
  std::string what;
  bytes datagram;
};

// Sends each case, each followed by valid_request(chunk) with chunk 0, 1, ...;
// every reply must be the valid request's (type byte reply_type, its frame_id,
// a payload). Then kills the worker: status 0 and one reported line per case.
void expect_each_dropped(worker_session& session, const std::vector<malformed_case>& cases,
                         const std::function<bytes(std::int32_t)>& valid_request, std::uint8_t reply_type);

// A reply parsed as View (encoded_reply_view or decoded_reply_view), with a
// test failure when it is malformed. The view points into reply.
template <typename View>
View parsed_reply(const bytes& reply);
template <typename View>
View parsed_reply(bytes&&) = delete;

// Message builders with the protocol's writers; fail the test when a writer refuses.
bytes encode_request(const frame_header& header, const std::vector<std::int16_t>& samples);
bytes decode_request(const frame_header& header, const bytes& packet);

// Interleaved samples of frame 'index' of deterministic music-like audio:
// frame_size samples per channel, two channels.
std::vector<std::int16_t> sample_frame(int frame_size, int index);
