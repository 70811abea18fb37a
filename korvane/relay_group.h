// The coordinator port as a group of sockets, one per relay thread. All are
// bound to 127.0.0.1 at the port with SO_REUSEPORT, so every one sends from
// the coordinator port (the workers take datagrams from that port alone), and
// no other host can reach it. Each socket carries a filter that admits only
// datagrams sent from the ports of the run's workers: whatever any other
// local process sends is dropped by the system before it takes a place in a
// receive buffer or a moment of a relay thread. With more than one socket, a
// classic BPF program steers each datagram to the socket of the thread that
// owns its file: the file id's low byte modulo the number of sockets, read at
// payload offset 2 of a ready message (short id) and at offset 29 of a reply
// (file_id after the type byte and the parameter list). Anything shorter goes
// to socket 0.
#pragma once

#include <cstdint>
#include <vector>

#include "wire/udp.h"

namespace korvane {

// The source ports a group admits: [first, first + count) of each range.
struct admitted_ports {
  int encoders_first = 0;  // first encoder worker's port
  int decoders_first = 0;  // first decoder worker's port
  int count = 0;           // workers of each kind, 0 .. 65535
};

constexpr int max_relay_threads = 4;

// What opening the group came to.
enum class [[nodiscard]] group_result{
    opened,         // every socket bound, the steering program attached
    socket_failed,  // a socket could not be made
    bind_failed,    // a socket could not be bound (EADDRINUSE: a socket outside the group holds the port)
    option_failed   // SO_REUSEPORT, the filter or the steering program was refused
};

// Opens count sockets (1 .. max_relay_threads) in one SO_REUSEPORT group,
// bound in index order to 127.0.0.1 at port, attaches to each the filter that
// admits only senders from the ports given, and with count > 1 the steering
// program. sockets then holds them, index = thread; on failure error tells why.
group_result open_relay_group(int port, int count, const admitted_ports& senders, std::vector<fd_holder>& sockets,
                              failure& error);

}  // namespace korvane
