// A thin layer over IPv4 UDP sockets for the loopback traffic between the
// coordinator and its workers. Nothing here prints or exits: a failed call
// returns false (or an invalid holder) and fills its failure with errno and
// a one-line text "what: why".
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "base/fd_holder.h"

namespace korvane {

constexpr std::uint32_t loopback_address = 0x7f000001;  // 127.0.0.1, host order

// A new IPv4 UDP socket, closed on exec so that child programs do not
// inherit it; an invalid holder on failure.
fd_holder open_udp_socket(failure& error);

// Binds fd to address (host byte order) at port (0 .. 65535; 0 lets the
// system choose). False on failure, also EINVAL for a port out of range.
[[nodiscard]] bool bind_udp(int fd, std::uint32_t address, int port, failure& error);
// The workers' bind: 127.0.0.1 at port.
[[nodiscard]] bool bind_loopback(int fd, int port, failure& error);

// Sets port to the port fd is bound to. False on failure.
[[nodiscard]] bool local_port(int fd, int& port, failure& error);

// Sends length bytes as one datagram to 127.0.0.1 at port (1 .. 65535).
// False unless the whole datagram went out.
[[nodiscard]] bool send_to_loopback(int fd, int port, const std::uint8_t* data, std::size_t length, failure& error);

// Sends one datagram made of head_length bytes of head followed by
// body_length bytes of body, gathered by the system without a copy here.
// False unless the whole datagram went out.
[[nodiscard]] bool send_gathered_to_loopback(int fd, int port, const std::uint8_t* head, std::size_t head_length,
                                             const std::uint8_t* body, std::size_t body_length, failure& error);

// One received datagram.
struct received_datagram {
  std::size_t length = 0;  // bytes stored into the buffer, at most its capacity
  bool truncated = false;  // the datagram was longer than the buffer; the rest is lost
  sockaddr_in sender{};    // where it came from
};

// Blocks until one datagram arrives (or the socket's receive timeout ends,
// EAGAIN) and stores at most capacity bytes of it into buffer. Retries on
// EINTR. False on failure.
[[nodiscard]] bool receive_datagram(int fd, std::uint8_t* buffer, std::size_t capacity, received_datagram& out,
                                    failure& error);

// As receive_datagram, but returns false with EAGAIN at once when nothing is queued.
[[nodiscard]] bool receive_datagram_now(int fd, std::uint8_t* buffer, std::size_t capacity, received_datagram& out,
                                        failure& error);

// How long a receiver polls before it blocks, kept across its receives.
// Polling pays only on a processor of the receiver's own: once other work
// shares it, every yield hands that work a whole slice (a yield beside a
// busy loop on one processor took 2-5 ms, 126 of 173 times over 0.5 s;
// alone, 5 of 553,933 took over 2 ms), and a sleeper woken by its datagram
// would have been let in sooner. So a receiver whose yields keep taking long
// polls no more.
struct poll_budget {
  double seconds = 0;   // how long each receive polls before it blocks; 0: never
  int slow_yields = 0;  // yields so far that held the receiver off past slow_yield_seconds
};

constexpr double slow_yield_seconds = 0.002;
constexpr int slow_yields_to_stop = 8;  // then seconds becomes 0 for good

// Counts a yield that held the receiver off for held_seconds: past
// slow_yield_seconds it is a slow one, and the slow_yields_to_stop-th ends
// polling.
void note_yield(poll_budget& poll, double held_seconds);

// As receive_datagram, but first asks without blocking, again and again, for
// up to poll.seconds, yielding the processor between tries to anything else
// that waits for it: a datagram that comes meanwhile is taken without the
// cost of sleeping and being woken. poll.seconds <= 0 blocks at once; the
// yields' toll is kept in poll (see poll_budget).
[[nodiscard]] bool receive_datagram_polling(int fd, std::uint8_t* buffer, std::size_t capacity, poll_budget& poll,
                                            received_datagram& out, failure& error);

// As receive_datagram_polling, except that the blocking part waits, for at
// most timeout_ms, on fd and on wake_fd together (a descriptor that another
// thread makes readable to wake the receiver, an eventfd say). False with
// EAGAIN when no datagram came: woken is then true when wake_fd is readable
// (it is left as it is, for the caller to read), false when the time ran
// out. A datagram that is queued is taken before wake_fd is looked at.
[[nodiscard]] bool receive_datagram_or_wake(int fd, int wake_fd, std::uint8_t* buffer, std::size_t capacity,
                                            poll_budget& poll, int timeout_ms, received_datagram& out, bool& woken,
                                            failure& error);

// Bounds every later blocking receive on fd to milliseconds (> 0).
[[nodiscard]] bool set_receive_timeout(int fd, int milliseconds, failure& error);

// True when the sender is exactly 127.0.0.1 (any port).
bool is_loopback_sender(const sockaddr_in& sender);

}  // namespace korvane
