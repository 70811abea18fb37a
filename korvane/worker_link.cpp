#include "worker_link.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "process/resource_usage.h"
#include "process/usable_processors.h"
#include "wire/codec_cpu_report.h"
#include "wire/worker_poll.h"
#include "wire/worker_window.h"

namespace korvane {

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<pid_t>& pids_of(worker_processes& workers, worker_role role) {
  return role == worker_role::encoder ? workers.encoder_pids : workers.decoder_pids;
}

std::vector<std::int64_t>& peaks_of(worker_processes& workers, worker_role role) {
  return role == worker_role::encoder ? workers.encoder_peak_bytes : workers.decoder_peak_bytes;
}

// The coordinator's environment with the workers' poll variable set to
// poll_us, their window variable to window and each of settings
// ("NAME=VALUE") set as it says.
std::vector<std::string> worker_environment(int poll_us, int window, const std::vector<std::string>& settings) {
  std::vector<std::string> set = settings;
  set.push_back(std::string(worker_poll_variable) + "=" + std::to_string(poll_us));
  set.push_back(std::string(worker_window_variable) + "=" + std::to_string(window));
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::size_t name_length = equals ? static_cast<std::size_t>(equals - *entry) + 1 : std::strlen(*entry);
    bool replaced = false;
    for (const std::string& s : set) replaced = replaced || s.compare(0, name_length, *entry, name_length) == 0;
    if (!replaced) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), set.begin(), set.end());
  return entries;
}

// Starts path as a child with argv and envp, on the processor cpu names
// (null: anywhere), in a process group of its own, with output_fd (unless -1) as its standard
// output. Result: the child's pid, or -1 when vfork failed (errno tells why). A failed exec
// writes its errno to report_fd. Everything the child touches is in the
// arguments: it shares the coordinator's memory until its exec.
__attribute__((noinline)) pid_t spawn(const char* path, char* const argv[], char* const envp[], const cpu_set_t* cpu,
                                      pid_t parent, int report_fd, int output_fd) {
  // No handler may run in the child on the coordinator's memory.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  // vfork, not fork: no copy of the coordinator's page tables per worker.
  const pid_t pid = vfork();
  if (pid == 0) {
    // Killed with the coordinator, even when it is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the coordinator is already gone
    // Out of the terminal's reach: its Ctrl-C stops the run through korvane,
    // not by killing workers of files in flight.
    setpgid(0, 0);
    if (output_fd >= 0) dup2(output_fd, STDOUT_FILENO);
    // Only a placement: a refusal leaves the worker where and as the system puts it.
    if (cpu) sched_setaffinity(0, sizeof *cpu, cpu);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execve(path, argv, envp);
    const int failure = errno;
    [[maybe_unused]] const ssize_t told = write(report_fd, &failure, sizeof failure);
    _exit(127);
  }
  const int fork_failure = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = fork_failure;
  return pid;
}

bool create_workers(worker_processes& workers, worker_role role, int number, failure& why) {
  const std::string path = workers.program_dir + "/" + worker_program(role);
  const pid_t parent = getpid();
  const std::vector<std::string> environment = worker_environment(workers.poll_us, workers.window, workers.settings);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::vector<int> cpus = allowed_processors();
  char coordinator[12];
  std::snprintf(coordinator, sizeof coordinator, "%d", workers.ports.coordinator);
  for (int id = 0; id < number; ++id) {
    // Everything the child needs is made before vfork: the child shares the
    // coordinator's memory until its exec and must touch nothing of it.
    char own_port[12], id_text[12];
    std::snprintf(own_port, sizeof own_port, "%d", worker_port(workers.ports, role, id));
    std::snprintf(id_text, sizeof id_text, "%d", id);
    char* const argv[] = {const_cast<char*>(worker_program(role)), own_port, coordinator, id_text, nullptr};
    cpu_set_t pair_cpu;
    CPU_ZERO(&pair_cpu);
    CPU_SET(cpus[static_cast<std::size_t>(id + workers.pin_offset) % cpus.size()], &pair_cpu);
    // The child tells a failed exec through a pipe that a successful exec
    // closes, not through the memory vfork shares: where vfork is a fork (as
    // under ThreadSanitizer) that memory is the child's own copy.
    int exec_report[2];
    if (pipe2(exec_report, O_CLOEXEC) != 0) {
      why = {errno, std::string("cannot start ") + worker_program(role) + " " + std::to_string(id) +
                        ": pipe: " + std::strerror(errno)};
      return false;
    }
    const pid_t pid = spawn(path.c_str(), argv, envp.data(), workers.pin_pairs ? &pair_cpu : nullptr, parent,
                            exec_report[1], workers.output_fd);
    const int fork_failure = errno;
    close(exec_report[1]);
    if (pid < 0) {
      close(exec_report[0]);
      why = {fork_failure, std::string("cannot start ") + worker_program(role) + " " + std::to_string(id) +
                               ": vfork: " + std::strerror(fork_failure)};
      return false;
    }
    pids_of(workers, role)[id] = pid;
    // End of file: the exec went through. A child that is a real fork may
    // not have got there yet, so this read waits for it.
    int exec_failure = 0;
    ssize_t got;
    while ((got = read(exec_report[0], &exec_failure, sizeof exec_failure)) < 0 && errno == EINTR) {}
    close(exec_report[0]);
    if (got != static_cast<ssize_t>(sizeof exec_failure)) exec_failure = 0;
    if (exec_failure != 0) {
      why = {exec_failure, std::string("cannot start ") + worker_program(role) + " " + std::to_string(id) + ": " +
                               path + ": " + std::strerror(exec_failure)};
      return false;
    }
  }
  return true;
}

bool kill_workers(int sock, const port_plan& ports, worker_role role, int number, failure& error) {
  std::uint8_t message[kill_message_bytes];
  const int length = write_kill(message, sizeof message);
  bool all_sent = true;
  for (int id = 0; id < number; ++id) {
    if (!send_to_loopback(sock, worker_port(ports, role, id), message, static_cast<std::size_t>(length), error))
      all_sent = false;
  }
  return all_sent;
}

}  // namespace

const char* worker_program(worker_role role) { return role == worker_role::encoder ? "tessick" : "mirrel"; }

port_plan ports_at(int base) { return {base, base + 10000, base + 20000}; }

int worker_port(const port_plan& ports, worker_role role, int id) {
  return (role == worker_role::encoder ? ports.encoders : ports.decoders) + id;
}

std::string own_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";  // errno tells why
  std::string self(path, static_cast<std::size_t>(n));
  const auto slash = self.rfind('/');
  return slash == std::string::npos ? "" : self.substr(0, slash == 0 ? 1 : slash);
}

void prepare_workers(worker_processes& workers, int number) {
  workers.encoder_pids.assign(number, -1);
  workers.decoder_pids.assign(number, -1);
  workers.encoder_peak_bytes.assign(number, 0);
  workers.decoder_peak_bytes.assign(number, 0);
}

bool create_encoders(worker_processes& workers, int number, failure& why) {
  return create_workers(workers, worker_role::encoder, number, why);
}

bool create_decoders(worker_processes& workers, int number, failure& why) {
  return create_workers(workers, worker_role::decoder, number, why);
}

bool kill_encoders(int sock, const port_plan& ports, int number, failure& error) {
  return kill_workers(sock, ports, worker_role::encoder, number, error);
}

bool kill_decoders(int sock, const port_plan& ports, int number, failure& error) {
  return kill_workers(sock, ports, worker_role::decoder, number, error);
}

bool wait_for_free_ports(const port_plan& ports, int number, int timeout_ms, int& taken, failure& error) {
  const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  for (const worker_role role : {worker_role::encoder, worker_role::decoder}) {
    for (int id = 0; id < number; ++id) {
      const int port = worker_port(ports, role, id);
      for (;;) {
        taken = port;
        fd_holder probe = open_udp_socket(error);
        if (!probe.valid()) return false;
        if (bind_loopback(probe.fd, port, error)) break;
        if (error.code != EADDRINUSE || clock_type::now() >= deadline) return false;
        // A worker of an earlier run is still on its way out after its kill message.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  return true;
}

bool send_request(int sock, const port_plan& ports, worker_role role, int id, const std::uint8_t* request, int length,
                  failure& error) {
  return send_to_loopback(sock, worker_port(ports, role, id), request, static_cast<std::size_t>(length), error);
}

bool send_request_gathered(int sock, const port_plan& ports, int id, const std::uint8_t* head, int head_length,
                           const std::uint8_t* pcm, int pcm_length, failure& error) {
  return send_gathered_to_loopback(sock, worker_port(ports, worker_role::encoder, id), head,
                                   static_cast<std::size_t>(head_length), pcm, static_cast<std::size_t>(pcm_length),
                                   error);
}

bool reap_ended_worker(worker_processes& workers, ended_worker& out) {
  for (;;) {
    int wstatus = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &wstatus, WNOHANG, &usage);
    if (pid <= 0) return false;
    for (const worker_role role : {worker_role::encoder, worker_role::decoder}) {
      auto& pids = pids_of(workers, role);
      for (std::size_t id = 0; id < pids.size(); ++id) {
        if (pids[id] != pid) continue;
        pids[id] = -1;
        peaks_of(workers, role)[id] = peak_bytes(usage);
        out = {role, static_cast<int>(id), wstatus};
        return true;
      }
    }
    // Not one of ours: reaped all the same, look for the next.
  }
}

std::string describe_end(int wstatus) {
  if (WIFEXITED(wstatus)) return "exited with status " + std::to_string(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus))
    return "was killed by signal " + std::to_string(WTERMSIG(wstatus)) + " (" + strsignal(WTERMSIG(wstatus)) + ")";
  return "ended";
}

bool any_worker_left(const worker_processes& workers) {
  for (const pid_t pid : workers.encoder_pids)
    if (pid > 0) return true;
  for (const pid_t pid : workers.decoder_pids)
    if (pid > 0) return true;
  return false;
}

void stop_workers(worker_processes& workers, int sock, int grace_ms) {
  const int number = static_cast<int>(workers.encoder_pids.size());
  // A worker that misses its kill message gets SIGKILL below.
  failure ignored;
  (void)kill_encoders(sock, workers.ports, number, ignored);
  (void)kill_decoders(sock, workers.ports, number, ignored);
  const auto deadline = clock_type::now() + std::chrono::milliseconds(grace_ms);
  ended_worker ended;
  while (any_worker_left(workers) && clock_type::now() < deadline) {
    while (reap_ended_worker(workers, ended)) {}
    if (any_worker_left(workers)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const worker_role role : {worker_role::encoder, worker_role::decoder}) {
    std::vector<pid_t>& pids = pids_of(workers, role);
    for (std::size_t id = 0; id < pids.size(); ++id) {
      if (pids[id] <= 0) continue;
      kill(pids[id], SIGKILL);
      rusage usage{};
      while (wait4(pids[id], nullptr, 0, &usage) < 0 && errno == EINTR) {}
      peaks_of(workers, role)[id] = peak_bytes(usage);
      pids[id] = -1;
    }
  }
}

bool open_codec_cpu_pipe(worker_processes& workers, fd_holder& write_end, failure& why) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    why = {errno, std::string("cannot make the workers' CPU pipe: ") + std::strerror(errno)};
    return false;
  }
  workers.codec_cpu = fd_holder(ends[0]);
  write_end = fd_holder(ends[1]);
  // The workers inherit the write end; korvane reads after they are gone,
  // without waiting for a writer that never comes.
  if (fcntl(ends[1], F_SETFD, 0) != 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    why = {errno, std::string("cannot make the workers' CPU pipe: ") + std::strerror(errno)};
    return false;
  }
  workers.settings.push_back(std::string(codec_cpu_fd_variable) + "=" + std::to_string(ends[1]));
  return true;
}

void read_codec_cpu(worker_processes& workers, int number, worker_figures& told) {
  std::string text;
  if (workers.codec_cpu.valid()) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(workers.codec_cpu.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  parse_codec_cpu(text, number, told);
}

std::int64_t workers_memory_bytes(const worker_processes& workers, const worker_figures& told) {
  std::int64_t bytes = 0;
  const auto add = [&bytes](const std::vector<std::int64_t>& peaks, const std::vector<std::int64_t>& told_bytes) {
    for (std::size_t id = 0; id < peaks.size(); ++id)
      bytes += id < told_bytes.size() && told_bytes[id] >= 0 ? told_bytes[id] : peaks[id];
  };
  add(workers.encoder_peak_bytes, told.encoder_private_bytes);
  add(workers.decoder_peak_bytes, told.decoder_private_bytes);
  return bytes;
}

}  // namespace korvane
