// One owned file descriptor, closed when its holder goes.
#pragma once

#include <unistd.h>

namespace korvane {

// Owns one file descriptor; closes it when it goes. -1 holds nothing.
struct fd_holder {
  int fd = -1;  // the descriptor owned, -1 for none
  fd_holder() = default;
  explicit fd_holder(int descriptor) : fd(descriptor) {}
  fd_holder(fd_holder&& other) noexcept : fd(other.fd) { other.fd = -1; }
  fd_holder& operator=(fd_holder&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  fd_holder(const fd_holder&) = delete;
  fd_holder& operator=(const fd_holder&) = delete;
  ~fd_holder() {
    if (fd >= 0) close(fd);
  }
  bool valid() const { return fd >= 0; }
};

}  // namespace korvane
