#include "relay_intake.h"

#include <arpa/inet.h>

#include <cerrno>

#include "frame_path.h"
#include "start_barrier.h"
#include "udp.h"

namespace korvane {

namespace {

// Hands one datagram on by its type. all_ready as for take_datagrams.
void dispatch_datagram(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data,
                       const received_datagram& datagram, bool* all_ready) {
  // A datagram from another host is dropped unread, as is one that did not fit.
  if (!is_loopback_sender(datagram.sender) || datagram.truncated || datagram.length == 0) return;
  // Workers send from their own port, so a message is taken only from the
  // worker it claims to come from. Nothing from any other port gets here:
  // the socket's filter drops it (relay_group.h).
  const int sender_port = ntohs(datagram.sender.sin_port);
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

intake take_datagrams(relay_thread_state& relay, const relay_context& context, bool* all_ready, bool wait) {
  failure error;
  bool woken = false;
  datagram_batch& batch = relay.batch;
  const bool got = wait ? receive_batch_or_wake(relay.sock, relay.mailbox->wake.fd, batch, relay.poll,
                                                receive_timeout_ms, woken, error)
                        : receive_batch_now(relay.sock, batch, error);
  if (!got) {
    if (error.code == EAGAIN || error.code == EWOULDBLOCK) {
      if (woken) handle_mail(relay, context);
      return intake::nothing;
    }
    stop_run(*context.shared, "receive on port " + std::to_string(context.ports.coordinator) + ": " + error.text, 1);
    return intake::failed;
  }
  for (int n = 0; n < batch.count; ++n) {
    dispatch_datagram(relay, context, batch_data(batch, n), batch_datagram(batch, n), all_ready);
    // Other work has come to the processors its workers poll on.
    if (wait && relay.trips.sampled && relay.poll.seconds > 0 &&
        round_trips_grew(relay.polling, relay.trips.srtt)) relay.poll.seconds = 0;
  }
  return intake::taken;
}

void take_queued(relay_thread_state& relay, const relay_context& context, int limit) {
  for (int n = 0; n < limit; n += relay.batch.count)
    if (take_datagrams(relay, context, nullptr, false) != intake::taken) return;
}

}  // namespace korvane
