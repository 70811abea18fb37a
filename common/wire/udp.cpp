/*
 * Opens and binds IPv4 UDP sockets, sends single datagrams to loopback ports and receives them in
 * several ways of waiting. The receivers share one recvfrom wrapper and report through false and a
 * failure. The polling ones try without blocking and yield the processor between tries, then fall
 * back to a sleeping wait. Their poll_budget belongs to the caller and lasts across calls: enough
 * slow yields set its seconds to 0, and later calls with it no longer spin.
 */
#include "wire/udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/monotonic_clock.h"

namespace korvane {

namespace {

constexpr int max_port = 65535;

// One yield between two polls, its toll kept in poll (note_yield). Result:
// monotonic seconds after it; past any poll's end once polling has ended.
double yield_polling(poll_budget& poll) {
  const double before = monotonic_seconds();
  sched_yield();
  const double after = monotonic_seconds();
  note_yield(poll, after - before);
  // Infinity ends both polling loops at once when note_yield has just stopped polling, though
  // their end time was fixed earlier.
  return poll.seconds > 0 ? after : std::numeric_limits<double>::infinity();
}

// Always false, so that callers can return it directly. The code is passed by value because
// building the text may change errno.
bool fail(failure& error, const char* what, int code) {
  error.code = code;
  error.text = std::string(what) + ": " + std::strerror(code);
  return false;
}

sockaddr_in ipv4_address(std::uint32_t address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// One recvfrom into out. False with errno set when nothing was received.
bool receive_once(int fd, std::uint8_t* buffer, std::size_t capacity, int flags, received_datagram& out) {
  sockaddr_in sender{};
  socklen_t sender_length = sizeof sender;
  // MSG_TRUNC makes the result the datagram's real length, so a cut one shows.
  const ssize_t n =
      recvfrom(fd, buffer, capacity, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &sender_length);
  if (n < 0) return false;
  const auto real = static_cast<std::size_t>(n);
  // A datagram of 1500 bytes in a buffer of 1000 gives truncated and a length of 1000, so length
  // never exceeds what the buffer holds.
  out.truncated = real > capacity;
  out.length = out.truncated ? capacity : real;
  out.sender = sender;
  return true;
}

bool receive_with(int fd, std::uint8_t* buffer, std::size_t capacity, int flags, received_datagram& out,
                  failure& error) {
  // A signal only restarts the wait. On a socket with a receive timeout, its expiry ends here as
  // EAGAIN.
  while (!receive_once(fd, buffer, capacity, flags, out))
    if (errno != EINTR) return fail(error, "receive", errno);
  return true;
}

}  // namespace

fd_holder open_udp_socket(failure& error) {
  // Close-on-exec: a worker must not inherit the coordinator's port.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(error, "socket", errno);
  return fd_holder(fd);
}

bool bind_udp(int fd, std::uint32_t address, int port, failure& error) {
  // Port 0 is allowed here, unlike when sending: the system then picks a free port, which
  // local_port tells.
  if (port < 0 || port > max_port) return fail(error, "bind", EINVAL);
  const sockaddr_in a = ipv4_address(address, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail(error, "bind", errno);
  return true;
}

bool bind_loopback(int fd, int port, failure& error) { return bind_udp(fd, loopback_address, port, error); }

bool local_port(int fd, int& port, failure& error) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return fail(error, "getsockname", errno);
  port = ntohs(a.sin_port);
  return true;
}

bool send_to_loopback(int fd, int port, const std::uint8_t* data, std::size_t length, failure& error) {
  if (port < 1 || port > max_port) return fail(error, "send", EINVAL);
  const sockaddr_in a = ipv4_address(loopback_address, port);
  for (;;) {
    const ssize_t n = sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, "send", errno);
    if (static_cast<std::size_t>(n) != length) return fail(error, "send", EMSGSIZE);
    return true;
  }
}

bool send_gathered_to_loopback(int fd, int port, const std::uint8_t* head, std::size_t head_length,
                               const std::uint8_t* body, std::size_t body_length, failure& error) {
  if (port < 1 || port > max_port) return fail(error, "send", EINVAL);
  sockaddr_in a = ipv4_address(loopback_address, port);
  // The kernel joins both parts into one datagram, so a header and PCM lying elsewhere need no
  // common buffer. iovec has no const form; sendmsg only reads through these pointers.
  iovec parts[2] = {{const_cast<std::uint8_t*>(head), head_length}, {const_cast<std::uint8_t*>(body), body_length}};
  msghdr message{};
  message.msg_name = &a;
  message.msg_namelen = sizeof a;
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  for (;;) {
    const ssize_t n = sendmsg(fd, &message, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, "send", errno);
    if (static_cast<std::size_t>(n) != head_length + body_length) return fail(error, "send", EMSGSIZE);
    return true;
  }
}

bool receive_datagram(int fd, std::uint8_t* buffer, std::size_t capacity, received_datagram& out, failure& error) {
  return receive_with(fd, buffer, capacity, 0, out, error);
}

bool receive_datagram_now(int fd, std::uint8_t* buffer, std::size_t capacity, received_datagram& out, failure& error) {
  // The flag holds for this one call and leaves the socket blocking for others; an empty queue
  // fails with EAGAIN.
  return receive_with(fd, buffer, capacity, MSG_DONTWAIT, out, error);
}

void note_yield(poll_budget& poll, double held_seconds) {
  // Only slow yields are counted, and they need not follow one another: a quick one does not reset
  // the count.
  if (held_seconds > slow_yield_seconds && ++poll.slow_yields >= slow_yields_to_stop) poll.seconds = 0;
}

bool receive_datagram_polling(int fd, std::uint8_t* buffer, std::size_t capacity, poll_budget& poll,
                              received_datagram& out, failure& error) {
  if (poll.seconds > 0) {
    const double until = monotonic_seconds() + poll.seconds;
    // The queue is tried before the first yield, so a datagram already waiting costs no yield.
    do {
      if (receive_once(fd, buffer, capacity, MSG_DONTWAIT, out)) return true;
      // Anything but an empty queue is left to the blocking receive to report.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    } while (yield_polling(poll) < until);
  }
  return receive_with(fd, buffer, capacity, 0, out, error);
}

bool receive_datagram_or_wake(int fd, int wake_fd, std::uint8_t* buffer, std::size_t capacity, poll_budget& poll,
                              int timeout_ms, received_datagram& out, bool& woken, failure& error) {
  woken = false;
  const double until = monotonic_seconds() + poll.seconds;
  for (;;) {
    if (receive_once(fd, buffer, capacity, MSG_DONTWAIT, out)) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail(error, "receive", errno);
    // With no budget the loop ends after one try. The clock is read before yielding, so that no
    // yield starts after the end. A datagram arriving during the last yield is not missed: poll
    // below reports it at once.
    if (poll.seconds <= 0 || monotonic_seconds() >= until || yield_polling(poll) >= until) break;
  }
  pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int ready;
  // The leading :: is needed, as the parameter poll hides the system function.
  while ((ready = ::poll(waits, 2, timeout_ms)) < 0 && errno == EINTR) {}
  if (ready < 0) return fail(error, "receive: poll", errno);
  // Any event counts, not just POLLIN, so that a socket error is fetched by the receive and
  // reported. A datagram goes before a wake: woken then stays false, and wake_fd, which is never
  // read here, still shows its wake to the next call.
  if (waits[0].revents != 0 && receive_once(fd, buffer, capacity, MSG_DONTWAIT, out)) return true;
  if (waits[0].revents != 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    return fail(error, "receive", errno);
  // A wake and a timeout both return false with EAGAIN; woken alone tells them apart.
  woken = waits[1].revents != 0;
  error.code = EAGAIN;
  error.text = "receive: nothing came";
  return false;
}

bool set_receive_timeout(int fd, int milliseconds, failure& error) {
  // Zero would mean no timeout at all to SO_RCVTIMEO, so it is refused.
  if (milliseconds <= 0) return fail(error, "receive timeout", EINVAL);
  timeval t{};
  // 2500 ms become 2 s and 500000 us; tv_usec has to stay below a million.
  t.tv_sec = milliseconds / 1000;
  t.tv_usec = (milliseconds % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) return fail(error, "receive timeout", errno);
  return true;
}

bool is_loopback_sender(const sockaddr_in& sender) {
  // The address is stored in network byte order and converted before comparing. One exact address
  // passes, not the whole loopback range.
  return sender.sin_family == AF_INET && ntohl(sender.sin_addr.s_addr) == loopback_address;
}

}  // namespace korvane
