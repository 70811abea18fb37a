// The socket layer: bind, send, receive with the sender, and its errors.
#include "wire/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace korvane;

namespace {

using bytes = std::vector<std::uint8_t>;

// Port 0 lets the kernel pick a free port, which suits senders; receivers pass a fixed one so the
// test knows where to send. The checks are EXPECTs because ASSERT cannot return from a function
// with a result, so a holder comes back even after a failed step. The receive timeout turns a lost
// datagram into a failed receive rather than a hang.
fd_holder socket_at(std::uint32_t address, int port) {
  failure error;
  fd_holder s = open_udp_socket(error);
  EXPECT_TRUE(s.valid()) << error.text;
  EXPECT_TRUE(bind_udp(s.fd, address, port, error)) << error.text;
  EXPECT_TRUE(set_receive_timeout(s.fd, 5000, error)) << error.text;
  return s;
}

TEST(udp, datagram_arrives_whole_with_its_sender) {
  fd_holder receiver = socket_at(loopback_address, 41400);
  fd_holder sender = socket_at(loopback_address, 0);
  failure error;
  int sender_port = 0;
  // The sender was bound to port 0, so its real port has to be asked for before it can be compared
  // with the one the datagram carries.
  ASSERT_TRUE(local_port(sender.fd, sender_port, error)) << error.text;
  ASSERT_GT(sender_port, 0);
  const bytes message = {1, 2, 3, 4, 5};
  ASSERT_TRUE(send_to_loopback(sender.fd, 41400, message.data(), message.size(), error)) << error.text;
  bytes buffer(100);
  received_datagram datagram;
  ASSERT_TRUE(receive_datagram(receiver.fd, buffer.data(), buffer.size(), datagram, error)) << error.text;
  // Only the first datagram.length bytes were received; the rest of the 100 is still the buffer's
  // own zeros.
  EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + datagram.length), message);
  EXPECT_FALSE(datagram.truncated);
  EXPECT_TRUE(is_loopback_sender(datagram.sender));
  EXPECT_EQ(ntohs(datagram.sender.sin_port), sender_port);
}

TEST(udp, a_gathered_send_arrives_as_one_datagram_of_both_parts) {
  fd_holder receiver = socket_at(loopback_address, 41404);
  fd_holder sender = socket_at(loopback_address, 0);
  failure error;
  const bytes head = {1, 2, 3};
  // With the head this makes 3 + 11520 = 11523 bytes, which fits the 12000-byte buffer below
  // uncut.
  const bytes body(11520, 7);
  ASSERT_TRUE(send_gathered_to_loopback(sender.fd, 41404, head.data(), head.size(), body.data(), body.size(), error))
      << error.text;
  bytes buffer(12000);
  received_datagram datagram;
  ASSERT_TRUE(receive_datagram(receiver.fd, buffer.data(), buffer.size(), datagram, error)) << error.text;
  bytes expected = head;
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + datagram.length), expected);
  // Port 0 is no destination, so the send is refused with EINVAL.
  EXPECT_FALSE(send_gathered_to_loopback(sender.fd, 0, head.data(), head.size(), body.data(), body.size(), error));
  EXPECT_EQ(error.code, EINVAL);
}

// Polling takes a datagram that is already queued or comes while it polls,
// and falls back to the blocking receive (here its timeout) when none comes.
TEST(udp, a_polling_receive_takes_what_comes_and_then_blocks) {
  fd_holder receiver = socket_at(loopback_address, 41405);
  failure error;
  // Replaces the longer timeout from socket_at, since each pass below ends in a receive that has
  // to run into it.
  ASSERT_TRUE(set_receive_timeout(receiver.fd, 50, error)) << error.text;
  fd_holder sender = socket_at(loopback_address, 0);
  bytes buffer(100);
  for (const double seconds : {0.0, 0.001, 0.05}) {
    SCOPED_TRACE(seconds);
    // A fresh budget for each pass, so that yields noted in one cannot end polling in the next.
    // With 0.0 seconds the receive has no time to poll.
    poll_budget poll{seconds, 0};
    const bytes message = {9, 8, 7};
    ASSERT_TRUE(send_to_loopback(sender.fd, 41405, message.data(), message.size(), error)) << error.text;
    received_datagram datagram;
    ASSERT_TRUE(receive_datagram_polling(receiver.fd, buffer.data(), buffer.size(), poll, datagram, error))
        << error.text;
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + datagram.length), message);
    // The one datagram was taken above, so this call finds the queue empty and ends by the
    // timeout.
    EXPECT_FALSE(receive_datagram_polling(receiver.fd, buffer.data(), buffer.size(), poll, datagram, error));
    EXPECT_TRUE(error.code == EAGAIN || error.code == EWOULDBLOCK) << error.text;
  }
}

// A receiver stops polling once its yields keep handing its processor to
// other work for long: slow ones count, quick ones do not, and it is for good.
TEST(udp, polling_ends_after_slow_yields) {
  poll_budget poll{0.001, 0};
  // Together these last 1000 * 0.00001 = 0.01 s, ten times the polling budget: yields are judged
  // one by one, not by their sum.
  for (int n = 0; n < 1000; ++n) note_yield(poll, 0.00001);
  EXPECT_EQ(poll.seconds, 0.001) << "quick yields";
  // Counting from 1 gives slow_yields_to_stop - 1 slow yields.
  for (int n = 1; n < slow_yields_to_stop; ++n) note_yield(poll, slow_yield_seconds * 2);
  EXPECT_EQ(poll.seconds, 0.001) << "one slow yield short";
  note_yield(poll, slow_yield_seconds);
  EXPECT_EQ(poll.seconds, 0.001) << "a yield of just the bound is not slow";
  // The last slow yield needed. It relies on 0.004 being above slow_yield_seconds, and on the
  // yield of just the bound not having reset the count.
  note_yield(poll, 0.004);
  EXPECT_EQ(poll.seconds, 0);
  note_yield(poll, 0);
  EXPECT_EQ(poll.seconds, 0) << "polling came back";
}

TEST(udp, longer_datagram_is_cut_to_the_buffer_and_marked) {
  fd_holder receiver = socket_at(loopback_address, 41401);
  failure error;
  fd_holder sender = open_udp_socket(error);
  // 1000 bytes more than the buffer below; a datagram's excess is dropped, not kept for the next
  // receive.
  const bytes message(13000, 9);
  ASSERT_TRUE(send_to_loopback(sender.fd, 41401, message.data(), message.size(), error)) << error.text;
  bytes buffer(12000);
  received_datagram datagram;
  ASSERT_TRUE(receive_datagram(receiver.fd, buffer.data(), buffer.size(), datagram, error)) << error.text;
  EXPECT_EQ(datagram.length, 12000u);
  EXPECT_TRUE(datagram.truncated);
}

TEST(udp, sender_check_takes_127_0_0_1_alone) {
  fd_holder receiver = socket_at(loopback_address, 41402);
  const std::vector<std::pair<std::uint32_t, bool>> senders = {
      {0x7f000001, true}, {0x7f000002, false}, {0x7f010001, false}};
  for (const auto& [address, loopback] : senders) {
    SCOPED_TRACE(address);
    fd_holder sender = socket_at(address, 0);
    failure error;
    const bytes message = {7};
    ASSERT_TRUE(send_to_loopback(sender.fd, 41402, message.data(), message.size(), error)) << error.text;
    bytes buffer(16);
    received_datagram datagram;
    ASSERT_TRUE(receive_datagram(receiver.fd, buffer.data(), buffer.size(), datagram, error)) << error.text;
    EXPECT_EQ(is_loopback_sender(datagram.sender), loopback);
  }
}

TEST(udp, failures_come_back_with_errno_and_a_line_of_text) {
  // Keeps port 41403 taken for the bind below, and serves later as a socket with nothing queued.
  fd_holder holder = socket_at(loopback_address, 41403);
  failure error;
  fd_holder second = open_udp_socket(error);
  EXPECT_FALSE(bind_loopback(second.fd, 41403, error));
  EXPECT_EQ(error.code, EADDRINUSE);
  EXPECT_EQ(error.text, "bind: Address already in use");
  // One past the highest port, 65535; cut to 16 bits it would become 0 and bind to some free port
  // instead of failing.
  EXPECT_FALSE(bind_loopback(second.fd, 65536, error));
  EXPECT_EQ(error.code, EINVAL);
  EXPECT_FALSE(send_to_loopback(second.fd, 0, nullptr, 0, error));
  EXPECT_EQ(error.code, EINVAL);

  bytes buffer(16);
  received_datagram datagram;
  EXPECT_FALSE(receive_datagram_now(holder.fd, buffer.data(), buffer.size(), datagram, error));
  EXPECT_TRUE(error.code == EAGAIN || error.code == EWOULDBLOCK);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // system's wording open.
  EXPECT_EQ(error.text.rfind("receive: ", 0), 0u);
}

TEST(udp, holder_closes_its_descriptor_once) {
  failure error;
  fd_holder a = open_udp_socket(error);
  // Noted before the move, which leaves -1 in a.
  const int fd = a.fd;
  fd_holder b = std::move(a);
  EXPECT_EQ(a.fd, -1);
  EXPECT_EQ(b.fd, fd);
  // Assigning an empty holder has to close the descriptor b held.
  b = fd_holder();
  EXPECT_FALSE(b.valid());
  // F_GETFD fails on a number that is not open; nothing here opens another descriptor in between
  // that could reuse it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
}

}  // namespace
