/*
 * Claims a port by binding a Unix socket to a name built from its number. The caller's holder is
 * assigned only after the bind succeeds.
 */
#include "port_lock.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvane {

bool lock_port(int port, fd_holder& lock, failure& error) {
  fd_holder made(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!made.valid()) {
    error = {errno, std::string("port lock: socket: ") + std::strerror(errno)};
    return false;
  }
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  // Abstract namespace: the name starts with a NUL byte and is not a file.
  const int length = std::snprintf(at.sun_path + 1, sizeof at.sun_path - 1, "korvane-port-%d", port);
  // Abstract names are compared over their whole given length, so the size stops at the last
  // printed character: for port 5000, the NUL plus 17.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
  if (bind(made.fd, reinterpret_cast<const sockaddr*>(&at), size) != 0) {
    error = {errno, "port lock of " + std::to_string(port) + ": " + std::strerror(errno)};
    return false;
  }
  lock = std::move(made);
  return true;
}

}  // namespace korvane
