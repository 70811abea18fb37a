#include "startup.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dispatch.h"
#include "file_store.h"
#include "stop_signals.h"

namespace {

// How long start-up waits for the workers of an earlier run to let go of
// their ports after their kill message.
constexpr int free_ports_timeout_ms = 3000;

void fill_file_table(korvane_state& state, char** argv) {
  state.table = make_file_table(state.num_files);
  for (int i = 0; i < state.num_files; ++i) {
    // A load failure shows when the file's first frame finds no sample.
    fill_file_entry(state.table, i, argv[2 * i + 1], argv[2 * i + 2]);
    state.output_args.push_back(argv[2 * i + 2]);
  }
}

}  // namespace

int run_korvane(int argc, char** argv) {
  korvane_state state;
  udp_error error;
  bool bound = false;
  state.sock = open_udp_socket(error);
  if (!state.sock.valid()) {
    std::printf("create socket error.\n");
  } else if (!bind_any(state.sock.fd, coordinator_port, error)) {
    std::printf("bind socket error.\n");
  } else {
    bound = true;
  }
  state.params = coordinator_parameters();
  if (argc <= 2 || argc % 2 == 0) {
    std::printf("Usage: korvane input1 output1 input2 output2 ... \n");
    return 0;
  }
  // Without its port no run can work; and a second coordinator must not send
  // kill messages to the workers of the one that holds it.
  if (!bound) return 1;
  state.num_files = (argc - 1) / 2;
  if (state.num_files > max_files) {
    std::printf("too many files: %d pairs given, at most %d\n", state.num_files, max_files);
    return 1;
  }
  if (!set_receive_timeout(state.sock.fd, receive_timeout_ms, error)) {
    std::printf("%s\n", error.text.c_str());
    return 1;
  }
  state.buffer.assign(max_message_bytes, 0);
  // Replies of all files can arrive at once; the system's default buffer
  // holds only a dozen. Whatever it still drops is asked for again.
  const int wanted = wanted_receive_buffer;
  if (setsockopt(state.sock.fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0)
    std::printf("receive buffer of port %d: %s\n", coordinator_port, std::strerror(errno));
  int granted = 0;
  socklen_t granted_size = sizeof granted;
  if (getsockopt(state.sock.fd, SOL_SOCKET, SO_RCVBUF, &granted, &granted_size) == 0)
    state.repeats_per_check = std::max(1, granted / (2 * max_message_bytes));
  state.requests.assign(static_cast<std::size_t>(state.num_files) * max_message_bytes, 0);
  state.in_flight.assign(state.num_files, request_in_flight());
  state.frame.assign(static_cast<std::size_t>(state.params.channels) * state.params.frame_size, 0);
  fill_file_table(state, argv);
  state.display.layout = {state.params.channels * state.params.frame_size * 2, total_from::own_start};
  state.stage.assign(state.num_files, file_stage::waiting);
  state.process_ready.assign(2 * static_cast<std::size_t>(state.num_files), 0);

  install_stop_signals();
  kill_encoders(state.sock.fd, state.num_files, error);
  kill_decoders(state.sock.fd, state.num_files, error);
  const int taken = wait_for_free_ports(state.num_files, free_ports_timeout_ms, error);
  if (taken >= 0) {
    std::printf("port %d is held by another process: %s\n", taken, std::strerror(error.code));
    return 1;
  }

  prepare_workers(state.workers, state.num_files);
  state.workers.program_dir = own_directory();
  if (state.workers.program_dir.empty()) {
    std::printf("cannot find the directory of korvane for its workers: /proc/self/exe: %s\n",
                std::strerror(errno != 0 ? errno : ENOENT));
    return 1;
  }
  std::string why;
  if (!create_encoders(state.workers, state.num_files, why) ||
      !create_decoders(state.workers, state.num_files, why)) {
    abort_run(state, why, 1);
    return state.exit_status;
  }
  state.ready_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ready_timeout_ms);
  while (!state.run_over) mainloop(state);
  return state.exit_status;
}
