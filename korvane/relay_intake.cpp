#include "relay_intake.h"

#include <arpa/inet.h>

#include <cerrno>

#include "frame_path.h"
#include "start_barrier.h"
#include "wire/udp.h"

namespace korvane {

namespace {

// Hands one datagram on by its type. all_ready as for take_datagram.
void dispatch_datagram(relay_thread_state& relay, const relay_context& context, const received_datagram& datagram,
                       bool* all_ready) {
  // A datagram from another host is dropped unread, as is one that did not fit.
  if (!is_loopback_sender(datagram.sender) || datagram.truncated || datagram.length == 0) return;
  // Workers send from their own port, so a message is taken only from the
  // worker it claims to come from. Nothing from any other port gets here:
  // the socket's filter drops it (relay_group.h).
  const int sender_port = ntohs(datagram.sender.sin_port);
  const std::uint8_t* data = relay.buffer.data();
  switch (data[0]) {
    case encoded_reply_type:
      handle_encoded(relay, context, data, datagram.length, sender_port);
      break;
    case ready_type:
      if (handle_ready(relay, context, data, datagram.length, sender_port) && all_ready) *all_ready = true;
      break;
    case decoded_reply_type:
      handle_decoded(relay, context, data, datagram.length, sender_port);
      break;
    default:
      post_message(*context.shared, "Received unknown packet!");
      break;
  }
}

}  // namespace

intake take_datagram(relay_thread_state& relay, const relay_context& context, bool* all_ready, bool wait) {
  received_datagram datagram;
  failure error;
  bool woken = false;
  const bool got =
      wait ? receive_datagram_or_wake(relay.sock, relay.mailbox->wake.fd, relay.buffer.data(), relay.buffer.size(),
                                      relay.poll, receive_timeout_ms, datagram, woken, error)
           : receive_datagram_now(relay.sock, relay.buffer.data(), relay.buffer.size(), datagram, error);
  if (!got) {
    if (error.code == EAGAIN || error.code == EWOULDBLOCK) {
      if (woken) handle_mail(relay, context);
      return intake::nothing;
    }
    stop_run(*context.shared, "receive on port " + std::to_string(context.ports.coordinator) + ": " + error.text, 1);
    return intake::failed;
  }
  dispatch_datagram(relay, context, datagram, all_ready);
  return intake::taken;
}

void take_queued(relay_thread_state& relay, const relay_context& context, int limit) {
  for (int n = 0; n < limit; ++n)
    if (take_datagram(relay, context, nullptr, false) != intake::taken) return;
}

}  // namespace korvane
