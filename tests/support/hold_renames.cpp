// Test support, preloaded (LD_PRELOAD) into a program: holds chosen renames
// at gates the test opens, so that a test can look at a run at a known point
// with no timing of its own. A rename onto a path whose last component is
// NAME, while the file "hold-NAME" exists in the working directory, first
// creates "held-NAME" there (so the test can see the program at the gate),
// then waits until "hold-NAME" is gone, then renames as asked. Every other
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

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  const auto real = reinterpret_cast<rename_function>(dlsym(RTLD_NEXT, "rename"));
  const char* slash = std::strrchr(to, '/');
  const std::string name = slash ? slash + 1 : to;
  const std::string gate = "hold-" + name;
  if (!name.empty() && access(gate.c_str(), F_OK) == 0) {
    const auto real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
    const int marker = real_open(("held-" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
    const timespec pause{0, 10 * 1000 * 1000};
    while (access(gate.c_str(), F_OK) == 0) nanosleep(&pause, nullptr);
  }
  return real(from, to);
}
