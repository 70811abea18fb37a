// Test support, preloaded (LD_PRELOAD) into korvane or lintvale: holds the
// first write to an output's hidden temporary file at a gate, so that a test
// can change an input after it is read and before its output takes its name,
// with no timing of its own. In a process named korvane or lintvale, the
// first write to a file whose name starts with '.' first creates the file
// "writing" in the working directory (so the test can see the writer at the
// gate), then waits until the file "release" exists there, then writes as
// asked. Every other write passes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using open_function = int (*)(const char*, int, ...);
using write_function = ssize_t (*)(int, const void*, size_t);

std::atomic<bool> passed{false};  // the gate was passed: no write is held any more

bool in_a_program() {
  char name[32] = {};
  const int fd = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"))("/proc/self/comm", O_RDONLY);
  if (fd < 0) return false;
  const ssize_t got = read(fd, name, sizeof name - 1);
  close(fd);
  return got > 0 && (std::strncmp(name, "korvane\n", 8) == 0 || std::strncmp(name, "lintvale\n", 9) == 0);
}

// True when fd is open on a file whose name starts with '.'.
bool hidden_file(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash && slash[1] == '.';
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t length) {
  const auto real = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
  if (!passed.load() && fd > 2 && hidden_file(fd) && in_a_program() && !passed.exchange(true)) {
    const auto real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
    const int marker = real_open("writing", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
    const timespec pause{0, 10 * 1000 * 1000};
    while (access("release", F_OK) != 0) nanosleep(&pause, nullptr);
  }
  return real(fd, data, length);
}
