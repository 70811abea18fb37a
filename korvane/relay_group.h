// The coordinator port as a group of sockets, one per relay thread. All are
// bound to every local address at the port with SO_REUSEPORT, so every one
// sends from the coordinator port (the workers take datagrams from that port
// alone). With more than one, a classic BPF program steers each datagram to
// the socket of the thread that owns its file: the file id's low byte modulo
// the number of sockets, read at payload offset 2 of a ready message (short
// id) and at offset 29 of a reply (file_id after the type byte and the
// parameter list). Anything shorter goes to socket 0.
#pragma once

#include <vector>

#include "udp.h"

constexpr int max_relay_threads = 4;

// What opening the group came to.
enum class group_result {
  opened,          // every socket bound, the steering program attached
  socket_failed,   // a socket could not be made
  bind_failed,     // a socket could not be bound (EADDRINUSE: a socket outside the group holds the port)
  option_failed    // SO_REUSEPORT or the steering program was refused
};

// Opens count sockets (1 .. max_relay_threads) in one SO_REUSEPORT group,
// bound in index order to every local address at port, and with count > 1
// attaches the steering program. sockets then holds them, index = thread;
// on failure error tells why.
group_result open_relay_group(int port, int count, std::vector<fd_holder>& sockets, udp_error& error);
