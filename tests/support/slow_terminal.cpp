// Test support: a terminal that drains slowly, as over a slow remote link.
//   slow_terminal BYTES_PER_SECOND CAPTURE_FILE PROGRAM [ARGS...]
// runs PROGRAM with standard output on the slave side of a new
// pseudo-terminal (raw: the bytes pass unchanged; no size set) and reads the
// master side no faster than BYTES_PER_SECOND, writing what it reads into
// CAPTURE_FILE, until every holder of the slave side has closed it. Exits
// with the program's status (128 + the signal when a signal ended it), or
// 125 when it cannot set up.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/monotonic_clock.h"

using namespace korvane;

namespace {

constexpr int setup_failed = 125;
constexpr std::size_t read_size = 512;  // small reads keep the pace even

void sleep_for(double seconds) {
  if (seconds <= 0) return;
  timespec t{static_cast<time_t>(seconds),
             static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

int fail(const char* what, const char* why) {
  std::fprintf(stderr, "slow_terminal: %s: %s\n", what, why);
  return setup_failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage", "slow_terminal BYTES_PER_SECOND CAPTURE_FILE PROGRAM [ARGS...]");
  double rate = 0;
  const char* rate_end = argv[1] + std::strlen(argv[1]);
  if (std::from_chars(argv[1], rate_end, rate).ptr != rate_end || rate <= 0)
    return fail(argv[1], "not a positive number of bytes per second");
  std::FILE* capture = std::fopen(argv[2], "wb");
  if (!capture) return fail(argv[2], std::strerror(errno));

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return fail("posix_openpt", std::strerror(errno));
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail(slave_name.c_str(), std::strerror(errno));
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);

  const pid_t child = fork();
  if (child < 0) return fail("fork", std::strerror(errno));
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(slave, 1) < 0) _exit(setup_failed);
    execv(argv[3], argv + 3);
    std::fprintf(stderr, "slow_terminal: %s: %s\n", argv[3], std::strerror(errno));
    _exit(setup_failed);
  }
  close(slave);

  // Read at the pace: after n bytes, not before n / rate seconds.
  const double start = monotonic_seconds();
  double taken = 0;
  char buffer[read_size];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the last holder of the slave side has closed it
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), capture);
    taken += static_cast<double>(n);
    sleep_for(start + taken / rate - monotonic_seconds());
  }
  std::fclose(capture);
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0) {
    if (errno != EINTR) return fail("waitpid", std::strerror(errno));
  }
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return WEXITSTATUS(wstatus);
}
