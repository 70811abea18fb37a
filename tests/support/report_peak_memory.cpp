// Test support, preloaded (LD_PRELOAD) into korvane and its workers: as
// korvane, tessick or mirrel exits, it appends one line to the file named by
// REPORT_PEAK_MEMORY_FILE, "NAME MAXRSS_KIB\n" (its own ru_maxrss, the peak
// its resident set reached), in one write, so that the lines of processes
// that end at once never mix.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((destructor)) void report_peak_memory() {
  const char* name = program_invocation_short_name;
  if (std::strcmp(name, "korvane") != 0 && std::strcmp(name, "tessick") != 0 && std::strcmp(name, "mirrel") != 0)
    return;
  const char* path = std::getenv("REPORT_PEAK_MEMORY_FILE");
  if (!path || !*path) return;
  rusage self{};
  if (getrusage(RUSAGE_SELF, &self) != 0) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s %ld\n", name, self.ru_maxrss);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
  close(fd);
}

}  // namespace
