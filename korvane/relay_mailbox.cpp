#include "relay_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

void ask_to_fail(relay_mailbox& mailbox, int file, bool told, const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(mailbox.lock);
    mailbox.failures.push_back({file, told, why});
    mailbox.has_failures.store(true, std::memory_order_release);
  }
  wake_relay(mailbox);
}

void take_mail(relay_mailbox& mailbox, std::vector<file_failure>& taken) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(mailbox.wake.fd, &count, sizeof count);  // EAGAIN: nothing to read
  taken.clear();
  std::lock_guard<std::mutex> hold(mailbox.lock);
  taken.swap(mailbox.failures);
  mailbox.has_failures.store(false, std::memory_order_relaxed);
}

}  // namespace korvane
