#include "relay_group.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "wire/protocol.h"

namespace korvane {

namespace {

constexpr std::uint32_t ready_id_at = 2;   // low byte of a ready message's short id
constexpr std::uint32_t reply_id_at = 29;  // low byte of a reply's file_id: 1 + parameter_list_bytes
static_assert(reply_id_at == 1 + parameter_list_bytes, "a reply's file_id follows its type byte and parameters");

// The option what was refused: error says so, with errno.
void tell_refusal(failure& error, const std::string& what) { error = {errno, what + ": " + std::strerror(errno)}; }

group_result refused(failure& error, const std::string& what) {
  tell_refusal(error, what);
  return group_result::option_failed;
}

// Keeps a datagram whole when its UDP source port (offset 0 of what a UDP
// socket's filter sees) lies in one of the admitted ranges; drops it
// otherwise (length 0). A = port; each range: below first, next range; at
// or past its end, next range; else keep.
bool attach_sender_filter(int fd, const admitted_ports& senders, failure& error) {
  const auto k = [](int v) { return static_cast<std::uint32_t>(v); };
  sock_filter code[] = {
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},
      {BPF_JMP | BPF_JGE | BPF_K, 0, 2, k(senders.encoders_first)},
      {BPF_JMP | BPF_JGE | BPF_K, 1, 0, k(senders.encoders_first + senders.count)},
      {BPF_RET | BPF_K, 0, 0, 0xffffffffu},
      {BPF_JMP | BPF_JGE | BPF_K, 0, 2, k(senders.decoders_first)},
      {BPF_JMP | BPF_JGE | BPF_K, 1, 0, k(senders.decoders_first + senders.count)},
      {BPF_RET | BPF_K, 0, 0, 0xffffffffu},
      {BPF_RET | BPF_K, 0, 0, 0},
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    tell_refusal(error, "SO_ATTACH_FILTER");
    return false;
  }
  return true;
}

}  // namespace

group_result open_relay_group(int port, int count, const admitted_ports& senders, std::vector<fd_holder>& sockets,
                              failure& error) {
  sockets.clear();
  for (int t = 0; t < count; ++t) {
    fd_holder sock = open_udp_socket(error);
    if (!sock.valid()) return group_result::socket_failed;
    const int one = 1;
    if (setsockopt(sock.fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return refused(error, "SO_REUSEPORT");
    // Filtered before it is bound: nothing from a stranger is ever queued.
    if (!attach_sender_filter(sock.fd, senders, error)) return group_result::option_failed;
    if (!bind_loopback(sock.fd, port, error)) return group_result::bind_failed;
    sockets.push_back(std::move(sock));
  }
  if (count == 1) return group_result::opened;
  // A = byte 0; A = byte (A == 'S' ? 2 : 29); return A % count. A load past
  // the datagram's end ends the program with 0: socket 0.
  sock_filter code[] = {
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, 0},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, ready_type},
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, ready_id_at},
      {BPF_JMP | BPF_JA, 0, 0, 1},
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, reply_id_at},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(count)},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(sockets[0].fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
    return refused(error, "SO_ATTACH_REUSEPORT_CBPF");
  return group_result::opened;
}

}  // namespace korvane
