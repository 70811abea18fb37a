// Test support, preloaded (LD_PRELOAD) into korvane and its workers: one
// worker ends itself by SIGKILL as it takes in its Nth request, so that a
// test kills a worker at a known point of its file (with a window, while the
// coordinator has several of its frames out to it) with no timing of its
// own. In the process named KILL_AT_REQUEST_PROGRAM (tessick or mirrel) whose
// worker id, its last argument, is KILL_AT_REQUEST_ID, the
// KILL_AT_REQUEST_COUNT-th datagram it receives that is not the kill message
// ('K') ends it; every other process and receive passes straight through.
//
// The workers receive with recvfrom alone, so only recvfrom is wrapped.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using recvfrom_function = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
using open_function = int (*)(const char*, int, ...);

// What /proc/self/FILE holds, up to 4 KiB.
std::string proc_self(const char* file) {
  const auto real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
  const int fd = real_open((std::string("/proc/self/") + file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[4096];
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
}

// The count of requests at which this process dies; 0 when it is not the
// worker named. Worked out once: korvane's relay threads receive too.
long kill_at() {
  static const long at = [] {
    const char* program = std::getenv("KILL_AT_REQUEST_PROGRAM");
    const char* id = std::getenv("KILL_AT_REQUEST_ID");
    const char* count = std::getenv("KILL_AT_REQUEST_COUNT");
    if (!program || !id || !count) return 0L;
    if (proc_self("comm") != std::string(program) + "\n") return 0L;
    // The last argument: after the last NUL but the one that ends it.
    const std::string cmdline = proc_self("cmdline");
    if (cmdline.size() < 2) return 0L;
    const std::size_t start = cmdline.rfind('\0', cmdline.size() - 2);
    const std::string last = cmdline.substr(start == std::string::npos ? 0 : start + 1);
    if (last != std::string(id) + '\0') return 0L;
    return std::strtol(count, nullptr, 10);
  }();
  return at;
}

long requests = 0;  // requests taken in so far (the workers are single-threaded)

}  // namespace

extern "C" ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* from_length) {
  const auto real = reinterpret_cast<recvfrom_function>(dlsym(RTLD_NEXT, "recvfrom"));
  const ssize_t got = real(fd, buffer, length, flags, from, from_length);
  if (got > 0 && kill_at() > 0 && static_cast<const char*>(buffer)[0] != 'K' && ++requests >= kill_at())
    raise(SIGKILL);
  return got;
}
