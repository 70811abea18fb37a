// One coordinator per port. The relay sockets share the coordinator port
// through SO_REUSEPORT, and such a group lets any process of the same user
// join it; so a coordinator first binds an abstract-namespace Unix socket
// named after the port. Only one process can bind that name, and the kernel
// lets go of it however the process ends: no stale lock file is left behind.
#pragma once

#include "udp.h"

namespace korvane {

// Takes the lock of port: binds the abstract Unix socket "korvane-port-PORT".
// Result: a valid holder while this process holds the port; an invalid one
// when another process holds it (error.code EADDRINUSE) or no socket could be
// made (error tells why).
fd_holder lock_port(int port, udp_error& error);

}  // namespace korvane
