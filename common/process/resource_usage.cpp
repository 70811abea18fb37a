/*
 * Asks the kernel what this process and its reaped children have used. read_resource_usage adds up
 * processor time over both groups but takes peak memory from the process alone, on top of the
 * bytes its caller passes in. private_memory_bytes reads /proc text into a stack buffer and lets
 * kib_after pick two lines from it, with -1 as the mark of failure all the way up.
 */
#include "process/resource_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace korvane {

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// The KiB of the line of text that begins with name ("Private_Dirty:"), or -1
// when there is none.
std::int64_t kib_after(const char* text, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* line = text; *line; ++line) {
    if (std::strncmp(line, name, length) == 0) {
      char* end = nullptr;
      const long long kib = std::strtoll(line + length, &end, 10);
      return end != line + length && kib >= 0 ? kib : -1;
    }
    // Stops on the newline, and the loop's ++line then steps to the next line's first character,
    // so name matches only at a line's start.
    line = std::strchr(line, '\n');
    if (!line) break;
  }
  return -1;
}

}  // namespace

std::int64_t peak_bytes(const rusage& usage) { return static_cast<std::int64_t>(usage.ru_maxrss) * 1024; }

std::int64_t private_memory_bytes() {
  // A few hundred bytes of "Name:  N kB" lines.
  char text[4096];
  const int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, text + got, sizeof text - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    // One byte is held back for the terminator that kib_after's string calls need.
    if (got == sizeof text - 1) break;
  }
  close(fd);
  text[got] = '\0';
  const std::int64_t clean = kib_after(text, "Private_Clean:");
  const std::int64_t dirty = kib_after(text, "Private_Dirty:");
  if (clean < 0 || dirty < 0) return -1;
  return (clean + dirty) * 1024;
}

resource_usage read_resource_usage(std::int64_t children_bytes) {
  resource_usage usage;
  usage.peak_memory_bytes = children_bytes;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage got{};
    if (getrusage(who, &got) != 0) continue;
    usage.user_cpu_seconds += seconds_of(got.ru_utime);
    usage.system_cpu_seconds += seconds_of(got.ru_stime);
    if (who == RUSAGE_SELF) usage.peak_memory_bytes += peak_bytes(got);
  }
  return usage;
}

}  // namespace korvane
