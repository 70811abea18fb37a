// What both codec workers share: start-up (arguments, socket, bind, ready
// message), the receive loop that tells requests from the kill message, and
// sending to the coordinator. Messages go to standard output, one flushed
// line each, so that a log file shows them even if the worker is killed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "reply_window.h"
#include "wire/protocol.h"
#include "wire/udp.h"
#include "wire/worker_poll.h"
#include "worker_args.h"

namespace korvane {

// Exit statuses of a worker.
constexpr int exit_killed = 0;  // ended by the kill message
constexpr int exit_failed = 1;  // socket, bind, codec creation or receive failure
constexpr int exit_usage = 2;   // bad command line

// A worker's ports, id and socket. One socket, bound before anything is sent,
// both receives and sends: an unbound sending socket would take an ephemeral
// port on its first send, and that range covers the coordinator's fixed ports,
// so it could take the port of a worker not yet started.
struct worker_service {
  const char* name = "";  // program name for messages: "mirrel" or "tessick"
  worker_args args;       // its own port, the coordinator's port and its worker id
  fd_holder socket;       // bound to 127.0.0.1 at the own port: requests and the kill message in,
                          // every message out to 127.0.0.1 at the coordinator port
  poll_budget poll;       // how long a receive polls before it blocks (worker_poll.h); 0: never
  int window = 1;         // W, the frames of its file it may have at once (worker_window.h)
};

// What handling one request came to.
enum class [[nodiscard]] request_result{
    served,   // a reply went out (or its send failed and was reported), or the request is held for its turn
    dropped,  // malformed: reported, nothing sent
    fatal,    // the worker cannot go on (its codec could not be made): reported
};

// printf to standard output, then flush.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Parses the command line, the poll variable (a value that is not a whole
// number of microseconds in range is reported, and the worker does not
// poll) and the window variable (a value that is not a whole number from 1
// to max_window is reported, and the window is 1), opens the socket, binds it and sends the ready message with role
// from it. Prints the usage line or the failure. Result: true when the
// worker is ready to serve; false with exit_status the status to exit with.
[[nodiscard]] bool start_worker(worker_service& service, const char* name, std::uint8_t role, int argc,
                                const char* const* argv, int& exit_status);

// Receives datagrams into buffer (resized to max_message_bytes) and hands
// each request from 127.0.0.1 to handle (data, length in bytes). Datagrams
// from other senders are dropped unread; one longer than max_message_bytes is
// dropped as malformed unless it is the kill message. Result: the exit
// status: exit_killed on the kill message, exit_failed after a fatal request
// or a failed receive.
int serve_requests(worker_service& service, std::vector<std::uint8_t>& buffer,
                   const std::function<request_result(const std::uint8_t*, std::size_t)>& handle);

// Sends length bytes to the coordinator; a failure is reported, not repeated.
void send_to_coordinator(const worker_service& service, const std::uint8_t* data, std::size_t length);

// Sends a reply that a writer made; length 0 (the writer refused it) is
// reported instead of sending an empty datagram.
void send_reply(const worker_service& service, const std::uint8_t* data, int length);

// How a worker codes one request of length bytes, a well-formed one whose
// turn has come: its reply goes into reply (reply_slot of its frame), which
// the function fills with send_new_reply. Result: served or fatal.
using code_request = std::function<request_result(const std::uint8_t*, std::size_t, kept_reply& reply)>;

// Serves the well-formed request of length bytes under header by the
// window: codes it with code when its turn has come, then every held
// request whose turn comes after it; sends a kept reply again for a
// repeated request; holds an early one; drops (reported, as a malformed
// request is) one older than the replies kept or too far ahead.
request_result serve_in_order(const worker_service& service, reply_window& window, const frame_header& header,
                              const std::uint8_t* data, std::size_t length, const code_request& code);

// Keeps header's file_id and frame_id with the reply of length bytes (the
// writer's result) just written into reply.data, and sends it as send_reply does.
void send_new_reply(const worker_service& service, kept_reply& reply, const frame_header& header, int length);

// Reports a dropped request of length bytes and why; result: dropped.
request_result drop_request(const worker_service& service, std::size_t length, const char* why);

}  // namespace korvane
