// Test support, preloaded (LD_PRELOAD) into korvane: holds its output
// writes at a gate, so that a test can act while the outputs are being
// written, with no timing of its own. In a process named korvane, an open
// that creates a file whose name ends in ".out" first creates the file
// NAME.held (so the test can see a writer at the gate), then waits until the
// file "release" exists in the working directory, then opens as asked.
// Every other open passes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using open_function = int (*)(const char*, int, ...);

bool in_korvane() {
  char name[32] = {};
  const int fd = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"))("/proc/self/comm", O_RDONLY);
  if (fd < 0) return false;
  const ssize_t got = read(fd, name, sizeof name - 1);
  close(fd);
  return got > 0 && std::strncmp(name, "korvane\n", 8) == 0;
}

bool held(const char* path, int flags) {
  const std::size_t length = std::strlen(path);
  return (flags & O_CREAT) != 0 && length > 4 && std::strcmp(path + length - 4, ".out") == 0 && in_korvane();
}

int open_through(const char* symbol, const char* path, int flags, mode_t mode) {
  const auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, symbol));
  if (held(path, flags)) {
    const int marker = real((std::string(path) + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
    const timespec pause{0, 10 * 1000 * 1000};
    while (access("release", F_OK) != 0) nanosleep(&pause, nullptr);
  }
  return real(path, flags, mode);
}

mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_through("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_through("open64", path, flags, mode);
}
