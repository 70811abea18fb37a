#include "startup.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec_settings.h"
#include "command_line.h"
#include "file_store.h"
#include "pair_check.h"
#include "placement.h"
#include "port_lock.h"
#include "relay_group.h"
#include "run_shared.h"
#include "run_threads.h"
#include "stop_signals.h"
#include "usable_processors.h"
#include "worker_link.h"

namespace {

// How long start-up waits for the workers of an earlier run to let go of
// their ports after their kill message.
constexpr int free_ports_timeout_ms = 3000;
// Grace for workers to end on their kill message before SIGKILL.
constexpr int end_grace_ms = 2000;
constexpr int abort_grace_ms = 300;
// How often the main thread looks at signals and ended workers.
constexpr int watch_interval_ms = 20;
constexpr int max_writer_threads = 4;

int processors() { return usable_processors(); }

// The main thread's watch while the relays run: stop signals, and workers
// that end early (each fails its own file; the relay threads see to that).
void watch_run(run_shared& shared, worker_processes& workers, int num_files) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(shared.end_lock);
      if (shared.end_wake.wait_for(hold, std::chrono::milliseconds(watch_interval_ms),
                                   [&] { return shared.relays_running == 0; }))
        return;
    }
    if (shared.stopping.load()) continue;
    if (stop_requested != 0) {
      const int sig = stop_requested;
      stop_run(shared, std::string("stopped by signal ") + std::to_string(sig) + " (" + strsignal(sig) +
                           "): workers stopped",
               128 + sig);
      continue;
    }
    if (child_ended != 0) {
      child_ended = 0;
      ended_worker ended;
      while (reap_ended_worker(workers, ended))
        worker_ended(shared, worker_slot(ended.role, ended.id, num_files), ended.wstatus);
    }
  }
}

// Takes the port's lock, then binds its group of relay sockets, admitting
// the senders given. Prints "create socket error." or "bind socket
// error." and a line with the port and the reason (or what else was refused)
// and returns false when either fails.
bool open_coordinator_port(int relays, const admitted_ports& senders, fd_holder& port_lock,
                           std::vector<fd_holder>& sockets) {
  udp_error error;
  // The lock first: a second coordinator must neither join the group nor
  // send kill messages to the workers of the one that holds the port.
  port_lock = lock_port(coordinator_port, error);
  if (!port_lock.valid()) {
    if (error.code == EADDRINUSE)
      std::printf("bind socket error.\nport %d: another korvane holds it\n", coordinator_port);
    else
      std::printf("create socket error.\nport %d: %s\n", coordinator_port, error.text.c_str());
    return false;
  }
  switch (open_relay_group(coordinator_port, relays, senders, sockets, error)) {
    case group_result::opened:
      return true;
    case group_result::socket_failed:
      std::printf("create socket error.\n");
      break;
    case group_result::bind_failed:
      std::printf("bind socket error.\n");
      break;
    case group_result::option_failed:
      break;
  }
  std::printf("port %d: %s\n", coordinator_port, error.text.c_str());
  return false;
}

// Asks for a receive buffer on each relay socket that holds every file's
// reply. Result: how many requests one look may send again (what a buffer
// holds), at least 1.
int set_up_receives(const std::vector<fd_holder>& sockets) {
  int repeats_per_check = 1;
  for (const fd_holder& sock : sockets) {
    // Replies of all files can arrive at once; the system's default buffer
    // holds only a dozen. Whatever it still drops is asked for again.
    const int wanted = wanted_receive_buffer;
    if (setsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0)
      std::printf("receive buffer of port %d: %s\n", coordinator_port, std::strerror(errno));
    int granted = 0;
    socklen_t granted_size = sizeof granted;
    if (getsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &granted, &granted_size) == 0)
      repeats_per_check = std::max(1, granted / (2 * max_message_bytes));
  }
  return repeats_per_check;
}

}  // namespace

int run_korvane(int argc, char** argv) {
  udp_error error;
  command_line line;
  std::string refusal;
  if (!parse_command_line(argc, argv, option_set{"korvane", true}, line, refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 2;
  }
  const int paths = static_cast<int>(line.paths.size());
  const int pairs = paths / 2;
  const placement layout = choose_placement(std::max(1, std::min(pairs, max_files)), processors(), line.pipeline);
  const int relays = layout.relay_threads;
  fd_holder port_lock;
  std::vector<fd_holder> sockets;
  // Only the ports of this run's workers may reach the relays.
  const admitted_ports senders{encoder_port_base, decoder_port_base, std::min(pairs, max_files)};
  const bool bound = open_coordinator_port(relays, senders, port_lock, sockets);
  if (paths == 0 || paths % 2 != 0) {
    std::printf("Usage: korvane input1 output1 input2 output2 ... \n");
    return 0;
  }
  if (!bound) return 1;
  const int num_files = pairs;
  if (num_files > max_files) {
    std::printf("too many files: %d pairs given, at most %d\n", num_files, max_files);
    return 1;
  }
  const int repeats_per_check = set_up_receives(sockets);
  const int sock = sockets[0].fd;  // kill messages go out from here
  run_shared shared;
  if (!prepare_shared(shared, num_files, relays, error)) {
    std::printf("cannot make the relay threads' wake-up: %s\n", error.text.c_str());
    return 1;
  }
  std::vector<std::string> inputs, outputs;
  for (int i = 0; i < num_files; ++i) {
    inputs.push_back(line.paths[2 * i]);
    outputs.push_back(line.paths[2 * i + 1]);
  }
  file_table table = make_file_table(num_files);
  // Refused pairs are told before anything runs; they fail, the others go on.
  const std::vector<std::string> refused = check_pairs(inputs, outputs);
  for (const std::string& line : refused)
    if (!line.empty()) std::printf("%s\n", line.c_str());

  install_stop_signals();
  kill_encoders(sock, num_files, error);
  kill_decoders(sock, num_files, error);
  const int taken = wait_for_free_ports(num_files, free_ports_timeout_ms, error);
  if (taken >= 0) {
    std::printf("port %d is held by another process: %s\n", taken, std::strerror(error.code));
    return 1;
  }
  worker_processes workers;
  prepare_workers(workers, num_files);
  workers.pin_pairs = layout.pin_pairs;
  workers.pin_offset = layout.relay_threads;
  workers.nice_value = layout.worker_nice;
  workers.poll_us = layout.poll_us;
  workers.program_dir = own_directory();
  if (workers.program_dir.empty()) {
    std::printf("cannot find the directory of korvane for its workers: /proc/self/exe: %s\n",
                std::strerror(errno != 0 ? errno : ENOENT));
    return 1;
  }
  std::string why;
  if (!create_encoders(workers, num_files, why) || !create_decoders(workers, num_files, why)) {
    std::printf("%s\n", why.c_str());
    stop_workers(workers, sock, abort_grace_ms);
    std::fflush(stdout);
    return 1;
  }
  // Names first: every thread may name a file; the rest of each entry is
  // its loader's until the file is marked loaded.
  for (int i = 0; i < num_files; ++i) name_file_entry(table, i, inputs[i], outputs[i]);
  relay_context context;
  context.params = codec_settings;
  context.num_files = num_files;
  context.pipeline = line.pipeline;
  context.relays = relays;
  context.table = &table;
  context.shared = &shared;
  context.poll_seconds = layout.poll_us * 1e-6;
  context.refused = &refused;
  run_thread_plan plan;
  plan.loaders = processors();
  plan.writers = std::min({max_writer_threads, processors(), num_files});
  plan.repeats_per_check = repeats_per_check;
  plan.inputs = &inputs;
  plan.outputs = &outputs;
  plan.sockets = &sockets;
  run_threads threads;
  start_run_threads(threads, context, plan);
  watch_run(shared, workers, num_files);
  end_run_threads(threads, shared);
  const bool stopped = shared.stopping.load();
  stop_workers(workers, sock, stopped ? abort_grace_ms : end_grace_ms);
  std::fflush(stdout);
  if (stopped) return shared.stop_status.load();
  return shared.failed_files.load() == 0 ? 0 : 1;
}
