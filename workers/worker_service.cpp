/*
 * Runs a codec worker's life around its codec: start-up, the receive loop, serving in frame order,
 * and replies. start_worker comes first, since it fills in the ports, poll time, window depth and
 * socket that the rest use. serve_requests then passes each accepted datagram to the caller's
 * handler, which may hand it to serve_in_order; that asks the window where the frame stands and
 * runs the codec step only for a frame whose turn has come. New and repeated replies both leave
 * through send_reply.
 */
#include "worker_service.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/protocol.h"
#include "wire/worker_window.h"

namespace korvane {

void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  // Output to a pipe or file is buffered in blocks, so without the flush a line could stay unseen
  // until exit.
  std::fflush(stdout);
}

// exit_status is set only when the result is false. Bad arguments, no socket or a failed bind end
// the start; a bad environment value is only reported. The service keeps the name pointer, so the
// text must outlive it.
bool start_worker(worker_service& service, const char* name, std::uint8_t role, int argc, const char* const* argv,
                  int& exit_status) {
  service.name = name;
  if (!parse_worker_args(argc, argv, service.args)) {
    say("Usage: %s own_port(1-65535) coordinator_port(1-65535) worker_id(0-127)\n", name);
    exit_status = exit_usage;
    return false;
  }
  // An empty variable counts as unset. The value is turned into seconds, so 250 becomes 0.00025.
  if (const char* poll = std::getenv(worker_poll_variable); poll && *poll) {
    int poll_us = 0;
    if (parse_number_in(poll, 0, max_poll_us, poll_us))
      service.poll.seconds = poll_us * 1e-6;
    else
      say("%s (port %d): %s=%s: not a whole number of microseconds from 0 to %d; not polling\n", name,
          service.args.own_port, worker_poll_variable, poll, max_poll_us);
  }
  if (const char* window = std::getenv(worker_window_variable); window && *window) {
    // A refused value leaves service.window untouched, so the depth it had before stands.
    if (!parse_number_in(window, 1, max_window, service.window))
      say("%s (port %d): %s=%s: not a whole number from 1 to %d; one frame at a time\n", name, service.args.own_port,
          worker_window_variable, window, max_window);
  }
  failure error;
  service.socket = open_udp_socket(error);
  if (!service.socket.valid()) {
    say("%s (port %d): cannot open a socket: %s\n", name, service.args.own_port, error.text.c_str());
    exit_status = exit_failed;
    return false;
  }
  if (!bind_loopback(service.socket.fd, service.args.own_port, error)) {
    say("bind failed (port %d) - %s\n", service.args.own_port, std::strerror(error.code));
    exit_status = exit_failed;
    return false;
  }
  // A window's requests come at once: the system's default buffer holds
  // about a dozen small datagrams, not W whole frames, and would drop the
  // rest (sent again only after a wait).
  if (service.window > 1) {
    // Two messages of the largest size for each frame of the window: a depth of 4 asks for room
    // for 8. If the system refuses, the worker reports it and goes on.
    const int wanted = service.window * 2 * max_message_bytes;
    if (setsockopt(service.socket.fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0)
      say("%s (port %d): receive buffer: %s\n", name, service.args.own_port, std::strerror(errno));
  }
  std::uint8_t ready[ready_message_bytes];
  const int length = write_ready(ready, sizeof ready, role, service.args.worker_id);
  // Sent last, after the bind, so that a request sent in answer finds the port open.
  send_to_coordinator(service, ready, static_cast<std::size_t>(length));
  return true;
}

// Served and dropped requests both lead back to the next receive; only the kill message, a receive
// failure or a fatal result ends the loop. The buffer is reused for each datagram, so a handler
// must copy whatever it needs after it returns.
int serve_requests(worker_service& service, std::vector<std::uint8_t>& buffer,
                   const std::function<request_result(const std::uint8_t*, std::size_t)>& handle) {
  buffer.resize(max_message_bytes);
  for (;;) {
    received_datagram datagram;
    failure error;
    if (!receive_datagram_polling(service.socket.fd, buffer.data(), buffer.size(), service.poll, datagram, error)) {
      say("%s (port %d): %s\n", service.name, service.args.own_port, error.text.c_str());
      return exit_failed;
    }
    // Only the coordinator may drive the worker: it sends from its own port.
    if (!is_loopback_sender(datagram.sender) || ntohs(datagram.sender.sin_port) != service.args.coordinator_port)
      continue;
    // Tested after the sender, so a kill message from another port is ignored.
    if (is_kill(buffer.data(), datagram.length)) return exit_killed;
    if (datagram.truncated) {
      (void)drop_request(service, datagram.length, "longer than 12000 bytes");
      continue;
    }
    if (handle(buffer.data(), datagram.length) == request_result::fatal) return exit_failed;
  }
}

void send_to_coordinator(const worker_service& service, const std::uint8_t* data, std::size_t length) {
  failure error;
  if (!send_to_loopback(service.socket.fd, service.args.coordinator_port, data, length, error))
    say("%s (port %d): %s to port %d\n", service.name, service.args.own_port, error.text.c_str(),
        service.args.coordinator_port);
}

void send_reply(const worker_service& service, const std::uint8_t* data, int length) {
  // A repeat of a reply that the writer refused also ends here: its kept length is not positive,
  // so it is reported again and nothing is sent.
  if (length <= 0) {
    say("%s (port %d): reply not sent: it would exceed 12000 bytes\n", service.name, service.args.own_port);
    return;
  }
  send_to_coordinator(service, data, static_cast<std::size_t>(length));
}

void send_new_reply(const worker_service& service, kept_reply& reply, const frame_header& header, int length) {
  // The slot is filled in before the send, so if the send fails or the datagram is lost, a
  // repeated request can still be answered from it.
  reply.held = true;
  reply.file_id = header.file_id;
  reply.frame_id = header.frame_id;
  reply.length = length;
  send_reply(service, reply.data.data(), length);
}

request_result serve_in_order(const worker_service& service, reply_window& window, const frame_header& header,
                              const std::uint8_t* data, std::size_t length, const code_request& code) {
  char why[160];
  switch (place_request(window, header)) {
    case window_place::repeat: {
      const kept_reply& reply = reply_slot(window, header.frame_id);
      send_reply(service, reply.data.data(), reply.length);
      return request_result::served;
    }
    case window_place::hold:
      // The bytes are copied because data may point into the receive buffer, which the next
      // datagram overwrites. Served here means accepted: the reply goes out when the frame's turn
      // comes.
      hold_request(window, header.frame_id, data, length);
      return request_result::served;
    case window_place::too_old:
      std::snprintf(why, sizeof why, "frame %d: answered before the %d replies kept, or never", header.frame_id,
                    window.depth);
      return drop_request(service, length, why);
    case window_place::too_far:
      std::snprintf(why, sizeof why, "frame %d: %d or more frames ahead of frame %d, the next to code", header.frame_id,
                    window.depth, window.next_frame);
      return drop_request(service, length, why);
    case window_place::code:
      break;
  }
  // A frame the codec failed on comes back as served with a failure reply, so it does not block
  // the frames after it; only fatal stops here.
  if (code(data, length, reply_slot(window, header.frame_id)) == request_result::fatal) return request_result::fatal;
  // Moving on may bring a held frame's turn. With a depth of 4 and frame 0 next, frames 2 and 1
  // are held as they come; frame 0 is then coded, the loop takes 1 and 2, and it stops because
  // frame 3 is not there.
  frame_coded(window);
  // The requests that came early, each in its turn.
  while (const early_request* early = take_early_request(window)) {
    if (code(early->data.data(), early->length, reply_slot(window, early->frame_id)) == request_result::fatal)
      return request_result::fatal;
    frame_coded(window);
  }
  return request_result::served;
}

// Nothing is sent to the coordinator for a dropped request; the printed line is its only trace.
request_result drop_request(const worker_service& service, std::size_t length, const char* why) {
  say("%s (port %d): dropped a request of %zu bytes: %s\n", service.name, service.args.own_port, length, why);
  return request_result::dropped;
}

}  // namespace korvane
