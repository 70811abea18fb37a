// Test support, preloaded (LD_PRELOAD) into korvane: holds its outputs at a
// gate, so that a test can act while the outputs are being put in place,
// with no timing of its own. In a process named korvane, a rename onto a
// name that ends in ".out" (an output's temporary file put in its place
// once its last frame is written) first creates the file NAME.held (so the
// test can see a writer at the gate), then waits until the file "release"
// exists in the working directory, then renames as asked. Every other
// rename passes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

using open_function = int (*)(const char*, int, ...);
using rename_function = int (*)(const char*, const char*);

bool in_korvane() {
  char name[32] = {};
  const int fd = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"))("/proc/self/comm", O_RDONLY);
  if (fd < 0) return false;
  const ssize_t got = read(fd, name, sizeof name - 1);
  close(fd);
  return got > 0 && std::strncmp(name, "korvane\n", 8) == 0;
}

bool held(const char* path) {
  const std::size_t length = std::strlen(path);
  return length > 4 && std::strcmp(path + length - 4, ".out") == 0 && in_korvane();
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  const auto real = reinterpret_cast<rename_function>(dlsym(RTLD_NEXT, "rename"));
  if (held(to)) {
    const auto real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
    const int marker = real_open((std::string(to) + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
    const timespec pause{0, 10 * 1000 * 1000};
    while (access("release", F_OK) != 0) nanosleep(&pause, nullptr);
  }
  return real(from, to);
}
