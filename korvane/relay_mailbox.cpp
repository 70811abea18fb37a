#include "relay_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvane {

bool open_mailbox(relay_mailbox& mailbox, failure& error) {
  mailbox.wake = fd_holder(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (mailbox.wake.valid()) return true;
  error = {errno, std::string("eventfd: ") + std::strerror(errno)};
  return false;
}

void wake_relay(relay_mailbox& mailbox) {
  mailbox.woken.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // Only a counter at its limit refuses (EAGAIN), and that is awake already.
  [[maybe_unused]] const ssize_t n = write(mailbox.wake.fd, &one, sizeof one);
}

bool take_mail(relay_mailbox& mailbox) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(mailbox.wake.fd, &count, sizeof count);  // EAGAIN: nothing to read
  return mailbox.has_failures.exchange(false, std::memory_order_acq_rel);
}

}  // namespace korvane
