#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Children started by start_program and not yet reaped: their statuses are
// theirs to take. Any other child that has ended is an orphan taken in as
// subreaper and may be reaped by whoever finds it.
std::mutex started_lock;
std::set<pid_t> started;  // guarded by started_lock

// The test process is a child subreaper from its start: a process that a
// test started, directly or not, and whose parent ends (a worker whose
// coordinator was killed, a daemonized tmux server) stays in the test's own
// tree instead of passing to init, where the test could no longer tell it
// from another run's.
const bool subreaper_set = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

void note_started(pid_t pid) {
  std::lock_guard<std::mutex> hold(started_lock);
  started.insert(pid);
}

void note_reaped(pid_t pid) {
  std::lock_guard<std::mutex> hold(started_lock);
  started.erase(pid);
}

bool was_started(pid_t pid) {
  std::lock_guard<std::mutex> hold(started_lock);
  return started.count(pid) != 0;
}

}  // namespace

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Restore write access first: some tests take it away.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  // stdio, not a stream: a /proc file whose process has just gone fails the
  // read, and that is no exception.
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::uint8_t block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return bytes;
}

int hang_bound_ms(int seconds) {
  long scale = 1;
  if (const char* text = std::getenv("KORVANE_TEST_TIME_SCALE")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1 && value <= 1000) scale = value;
  }
  const long long ms = static_cast<long long>(seconds) * 1000 * scale;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool poll_until(const std::function<bool()>& done, int timeout_ms, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "timeout: waited " << timeout_ms / 1000 << " s for " << what
                    << " (a hang bound, KORVANE_TEST_TIME_SCALE times its base)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

namespace {

// What /proc/net/udp says of the sockets bound to port: how many, and the
// bytes in their receive queues.
struct udp_port_state {
  int sockets = 0;  // sockets bound to the port
  long queued = 0;  // bytes in their receive queues, summed
};

udp_port_state udp_port(int port) {
  udp_port_state state;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "  12: 0100007F:C350 00000000:0000 07 00000000:00000300 ...": the local
    // address's port, then the queues (transmit:receive), in hex.
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues;
    if (!(fields >> slot >> local >> remote >> st >> queues)) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    ++state.sockets;
    const auto queue_colon = queues.find(':');
    if (queue_colon != std::string::npos) state.queued += std::strtol(queues.c_str() + queue_colon + 1, nullptr, 16);
  }
  return state;
}

}  // namespace

bool udp_port_bound(int port) { return udp_port(port).sockets > 0; }

long udp_queued_bytes(int port) { return udp_port(port).queued; }

long udp_queue_cost(std::size_t length) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  long cost = -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t at_length = sizeof at;
  const std::vector<char> datagram(length, 'S');
  if (receiver >= 0 && sender >= 0 && bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &at_length) == 0 &&
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at) ==
          static_cast<ssize_t>(length)) {
    // Loopback delivers within the call; the table shows it at once.
    cost = udp_port(ntohs(at.sin_port)).queued;
  }
  if (receiver >= 0) close(receiver);
  if (sender >= 0) close(sender);
  return cost > 0 ? cost : -1;
}

child_process::child_process(child_process&& other) noexcept
    : pid(other.pid),
      out_path(std::move(other.out_path)),
      err_path(std::move(other.err_path)),
      command(std::move(other.command)),
      reaped(other.reaped),
      result(std::move(other.result)) {
  other.pid = -1;
}

child_process::~child_process() {
  if (pid > 0 && !reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    note_reaped(pid);
  }
}

child_process start_program(const program_spec& spec, const temp_dir& dir, const std::string& out_name) {
  child_process child;
  child.out_path = dir / (out_name + ".out");
  child.err_path = dir / (out_name + ".err");
  std::vector<std::string> words;
  words.push_back(spec.argv0.empty() ? spec.path : spec.argv0);
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = spec.env;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Ends with the test process even when that dies without its destructors
    // (a sanitizer abort), so that no program outlives a test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    for (auto& e : env_copy) putenv(e.data());
    execv(spec.path.c_str(), argv.data());
    _exit(127);
  }
  child.pid = pid;
  for (const auto& w : words) child.command += (child.command.empty() ? "" : " ") + w;
  note_started(pid);
  return child;
}

namespace {

void fill_result(child_process& child, int wstatus) {
  child.reaped = true;
  note_reaped(child.pid);
  if (WIFEXITED(wstatus)) {
    child.result.exited = true;
    child.result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    child.result.exited = false;
    child.result.status = WTERMSIG(wstatus);
  }
  const auto out = read_file(child.out_path);
  const auto err = read_file(child.err_path);
  child.result.out.assign(out.begin(), out.end());
  child.result.err.assign(err.begin(), err.end());
}

}  // namespace

const run_result& wait_for(child_process& child, int timeout_ms) {
  if (child.reaped) return child.result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int wstatus = 0;
  for (;;) {
    const pid_t r = waitpid(child.pid, &wstatus, WNOHANG);
    if (r == child.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &wstatus, 0);
      child.result.timed_out = true;
      ADD_FAILURE() << "timeout: " << child.command << ": still running after " << timeout_ms / 1000
                    << " s, killed (a hang bound, KORVANE_TEST_TIME_SCALE times its base)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fill_result(child, wstatus);
  return child.result;
}

void signal_child(const child_process& child, int sig) {
  if (child.pid > 0 && !child.reaped) kill(child.pid, sig);
}

bool has_ended(child_process& child) {
  if (child.reaped) return true;
  int wstatus = 0;
  if (waitpid(child.pid, &wstatus, WNOHANG) == child.pid) {
    fill_result(child, wstatus);
    return true;
  }
  return false;
}

run_result run_program(const program_spec& spec, int timeout_ms) {
  temp_dir logs;
  child_process child = start_program(spec, logs, "run");
  return wait_for(child, timeout_ms > 0 ? timeout_ms : hang_bound_ms(600));
}

namespace {

std::vector<std::string> command_line_of(const std::string& proc_dir) {
  const auto bytes = read_file(proc_dir + "/cmdline");
  std::vector<std::string> words;
  std::string word;
  for (const std::uint8_t b : bytes) {
    if (b == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(b);
    }
  }
  return words;
}

// What /proc/PID/stat says of a process: its state letter and its parent.
struct process_state {
  char state = '?';  // 'Z' for a zombie; '?' when the process is gone
  pid_t parent = 0;  // its parent's pid
};

process_state state_of(const std::string& proc_dir) {
  const auto stat = read_file(proc_dir + "/stat");
  const std::string text(stat.begin(), stat.end());
  // "pid (comm) S ppid ...": comm may hold blanks and parentheses.
  const auto close = text.rfind(')');
  process_state state;
  if (close == std::string::npos || close + 2 >= text.size()) return state;
  state.state = text[close + 2];
  state.parent = static_cast<pid_t>(std::atol(text.c_str() + close + 3));
  return state;
}

// The children of every thread of process pid, from /proc/PID/task/TID/children
// (a process forked by any of its threads is its child). Empty when it is gone.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;  // a process that ends meanwhile ends the listing, no more
  for (std::filesystem::directory_iterator task(tasks, ec), end; !ec && task != end; task.increment(ec)) {
    const auto bytes = read_file(task->path().string() + "/children");
    const std::string text(bytes.begin(), bytes.end());
    for (std::size_t at = 0, stop; at < text.size(); at = stop + 1) {
      stop = text.find(' ', at);
      if (stop == std::string::npos) stop = text.size();
      if (stop > at) children.push_back(static_cast<pid_t>(std::atol(text.c_str() + at)));
    }
  }
  return children;
}

}  // namespace

std::vector<pid_t> find_processes(const std::vector<std::string>& names, const std::string& arg2) {
  (void)subreaper_set;
  const pid_t self = getpid();
  // Down the test's own tree from itself: no other process is ever read.
  std::vector<pid_t> found;
  std::set<pid_t> seen;
  std::vector<pid_t> pending = children_of(self);
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;  // a tree read while it changes may name one twice
    const std::string proc_dir = "/proc/" + std::to_string(pid);
    const process_state state = state_of(proc_dir);
    if (state.state == '?') continue;
    if (state.state == 'Z') {
      // An orphan taken in that has ended: reaped here, so that ended
      // workers do not pile up as zombies of the test.
      if (state.parent == self && !was_started(pid)) waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    const auto below = children_of(pid);
    pending.insert(pending.end(), below.begin(), below.end());
    const auto words = command_line_of(proc_dir);
    if (words.size() < 3 || words[2] != arg2) continue;
    bool named = false;
    for (const auto& n : names) named = named || words[0] == n;
    if (named) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> coordinator_workers_alive() { return find_processes({"tessick", "mirrel"}, "40000"); }
