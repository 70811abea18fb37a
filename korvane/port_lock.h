// One coordinator per port. The relay sockets share the coordinator port
// through SO_REUSEPORT, and such a group lets any process of the same user
// join it; so a coordinator first binds an abstract-namespace Unix socket
// named after the port. Only one process can bind that name, and the kernel
// lets go of it however the process ends: no stale lock file is left behind.
#pragma once

#include "wire/udp.h"

namespace korvane {

// Takes the lock of port: binds the abstract Unix socket "korvane-port-PORT"
// and keeps it in lock, which holds the port while it lives. Result: true,
// or false when another process holds it (error.code EADDRINUSE) or no
// socket could be made (error tells why).
[[nodiscard]] bool lock_port(int port, fd_holder& lock, failure& error);

}  // namespace korvane
