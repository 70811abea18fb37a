#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Restore write access first: some tests take it away.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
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

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

child_process::child_process(child_process&& other) noexcept
    : pid(other.pid), out_path(std::move(other.out_path)), err_path(std::move(other.err_path)),
      reaped(other.reaped), result(std::move(other.result)) {
  other.pid = -1;
}

child_process::~child_process() {
  if (pid > 0 && !reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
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
  return child;
}

namespace {

void fill_result(child_process& child, int wstatus) {
  child.reaped = true;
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
  return wait_for(child, timeout_ms);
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

bool is_zombie(const std::string& proc_dir) {
  const auto stat = read_file(proc_dir + "/stat");
  const std::string text(stat.begin(), stat.end());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

std::vector<pid_t> find_processes(const std::vector<std::string>& names, const std::string& arg2) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto words = command_line_of(entry.path().string());
    if (words.size() < 3 || words[2] != arg2) continue;
    bool named = false;
    for (const auto& n : names) named = named || words[0] == n;
    if (named && !is_zombie(entry.path().string())) found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<pid_t> coordinator_workers_alive() { return find_processes({"tessick", "mirrel"}, "40000"); }
