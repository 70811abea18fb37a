// isolate [--ports] COMMAND [ARG...]: runs COMMAND in network, mount and PID
// namespaces of its own, so that a test's fixed ports (40000, the workers'
// 50000s and 60000s, the worker suites' 41000s), the coordinator's abstract
// lock socket and every process it can see are its own. Many tests, trees
// and whole runs of the suite then go side by side on one machine.
//
// Inside: loopback up, a fresh /proc, and a small init (PID 1) that starts
// COMMAND, passes on SIGINT, SIGTERM, SIGHUP and SIGQUIT, reaps whatever is
// orphaned and exits with COMMAND's status (128 + N for signal N). When init
// ends, the kernel ends everything left in the namespace, so no worker
// outlives its test; init also ends when isolate itself dies (a ctest
// timeout's SIGKILL), through the parent-death signal.
//
// As root no user namespace is made; otherwise one maps the caller's own
// user and group, so files keep their owner and permission checks stay as
// they are (the command runs without capabilities).
//
// Where the namespaces cannot be made (not root and no unprivileged user
// namespaces) COMMAND runs as it is: with --ports it first takes an
// exclusive lock on /tmp/korvane-tests-ports.lock, so that no two such tests
// of any run on the machine meet on the ports; CTest's own lock then keeps
// one tree's port tests in turn (see tests/CMakeLists.txt).
//
// isolate --check prints one line saying which of the two it does here and
// exits 0 when the namespaces can be made, 1 otherwise.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* ports_lock_path = "/tmp/korvane-tests-ports.lock";
constexpr int setup_failed = 125;  // exit status of a child whose namespaces could not be set up

// The process the stop signals are passed on to; 0 while there is none.
volatile sig_atomic_t forward_to = 0;

void forward_signal(int sig) {
  if (forward_to > 0) kill(forward_to, sig);
}

void forward_stop_signals() {
  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
}

// Writes text to path whole. False with errno on failure.
bool write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Sets the loopback interface up in the current network namespace.
bool loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Moves the calling process into new network and mount namespaces (and a
// user namespace when not root) with loopback up, and makes its children
// start a new PID namespace. On failure returns false and sets why.
bool enter_namespaces(std::string& why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID;
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) {
    why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (uid != 0) {
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      why = std::string("user mapping: ") + std::strerror(errno);
      return false;
    }
  }
  // Mounts made here (the new /proc, a test's own tmpfs) stay here.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("private mounts: ") + std::strerror(errno);
    return false;
  }
  if (!loopback_up()) {
    why = std::string("loopback: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Exit status that tells how a process ended: its own, or 128 + its signal.
int status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

// PID 1 of the new namespace: mounts its /proc, starts the command, reaps
// every process until the command ends. Never returns. When report_fd is
// not -1, a failed set-up is written there and the command is not run.
[[noreturn]] void run_init(char** command, int report_fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The new PID namespace's own /proc, in this mount namespace alone (its
  // mounts private, see enter_namespaces): the test then sees its own
  // processes only, and the machine's /proc stays as it is. Only PID 1 of a
  // namespace of its own mounts it.
  if (getpid() != 1) {
    const std::string why = "not the first process of a PID namespace of its own: /proc left alone";
    if (report_fd >= 0) (void)!write(report_fd, why.data(), why.size());
    _exit(setup_failed);
  }
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    const std::string why = std::string("mounting /proc: ") + std::strerror(errno);
    if (report_fd >= 0) (void)!write(report_fd, why.data(), why.size());
    _exit(setup_failed);
  }
  if (!command) _exit(0);  // only a check
  forward_stop_signals();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("isolate: fork");
    _exit(setup_failed);
  }
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
    execvp(command[0], command);
    std::fprintf(stderr, "isolate: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  forward_to = child;
  for (;;) {
    int wstatus = 0;
    const pid_t ended = wait(&wstatus);
    if (ended == child) _exit(status_of(wstatus));
    if (ended < 0 && errno != EINTR) _exit(1);
  }
}

// Whether the namespaces can be made here, tried in a throwaway child so
// that this process stays as it is. why tells the reason when not.
bool namespaces_work(std::string& why) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t probe = fork();
  if (probe < 0) {
    why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (probe == 0) {
    close(report[0]);
    std::string failure;
    if (!enter_namespaces(failure)) {
      (void)!write(report[1], failure.data(), failure.size());
      _exit(setup_failed);
    }
    const pid_t init = fork();
    if (init == 0) run_init(nullptr, report[1]);
    int wstatus = 0;
    if (init < 0 || waitpid(init, &wstatus, 0) != init) _exit(setup_failed);
    _exit(status_of(wstatus));
  }
  close(report[1]);
  char text[256];
  ssize_t n;
  while ((n = read(report[0], text, sizeof text)) > 0) why.append(text, static_cast<std::size_t>(n));
  close(report[0]);
  int wstatus = 0;
  waitpid(probe, &wstatus, 0);
  if (status_of(wstatus) == 0) return true;
  if (why.empty()) why = "the namespaces' set-up failed";
  return false;
}

// Runs command as it is, under the machine-wide ports lock when ports is set.
[[noreturn]] void run_shared(char** command, bool ports) {
  if (ports) {
    const int fd = open(ports_lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
      std::fprintf(stderr, "isolate: cannot lock %s: %s\n", ports_lock_path, std::strerror(errno));
      _exit(setup_failed);
    }
    // The lock is held through exec: the descriptor stays open in the command.
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
      std::fprintf(stderr, "isolate: cannot keep the lock %s: %s\n", ports_lock_path, std::strerror(errno));
      _exit(setup_failed);
    }
  }
  execvp(command[0], command);
  std::fprintf(stderr, "isolate: cannot run %s: %s\n", command[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool ports = false;
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) {
    std::string why;
    if (namespaces_work(why)) {
      std::printf("tests: each test that uses the network runs in network and PID namespaces of its own\n");
      return 0;
    }
    std::printf("tests: no namespaces here (%s): the tests that run korvane take turns on its ports\n", why.c_str());
    return 1;
  }
  if (first < argc && std::strcmp(argv[first], "--ports") == 0) {
    ports = true;
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: isolate [--ports] COMMAND [ARG...] | isolate --check\n");
    return 2;
  }
  char** command = argv + first;
  std::string why;
  if (!namespaces_work(why)) {
    std::fprintf(stderr, "isolate: no namespaces here (%s): %s runs as it is%s\n", why.c_str(), command[0],
                 ports ? ", on the ports lock" : "");
    run_shared(command, ports);
  }
  if (!enter_namespaces(why)) {
    std::fprintf(stderr, "isolate: %s\n", why.c_str());
    return setup_failed;
  }
  forward_stop_signals();
  const pid_t init = fork();
  if (init < 0) {
    std::perror("isolate: fork");
    return setup_failed;
  }
  if (init == 0) run_init(command, -1);
  forward_to = init;
  int wstatus = 0;
  while (waitpid(init, &wstatus, 0) < 0)
    if (errno != EINTR) return 1;
  return status_of(wstatus);
}
