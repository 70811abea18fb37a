#include "startup.h"

#include <stdio_ext.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "cli/command_line.h"
#include "cli/program_info.h"
#include "file_lane.h"
#include "placement.h"
#include "port_lock.h"
#include "process/machine_load.h"
#include "process/open_files_limit.h"
#include "process/out_of_memory.h"
#include "process/usable_processors.h"
#include "relay_group.h"
#include "report/report_files.h"
#include "report/run_report.h"
#include "run/run_file.h"
#include "run/run_start.h"
#include "run_shared.h"
#include "run_threads.h"
#include "scheduler_slice.h"
#include "stop_signals.h"
#include "thread_start.h"
#include "worker_directory.h"
#include "worker_link.h"
#include "worker_output.h"

namespace korvane {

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
// The shortest time over which the machine's load is read: a tick of
// /proc/stat's idle count (10 ms) is two free processors at most.
constexpr double load_sample_seconds = 0.005;

int processors() { return usable_processors(); }

std::string stop_line(int sig) {
  return std::string("stopped by signal ") + std::to_string(sig) + " (" + strsignal(sig) + "): workers stopped";
}

// How long a display write may take, once the run has stopped, before it
// counts as stuck and is cut.
constexpr double stuck_write_seconds = 0.5;

// One look of the main thread's watch, which lasts the whole run: the
// workers' lines, stop signals,
// and workers that end early (each fails its own file; the relay threads see
// to that). Once the run has stopped, a display write that is stuck is cut:
// the outputs are safe by then.
void watch_once(run_shared& shared, worker_processes& workers, worker_output& output, run_threads& threads,
                file_lanes& lanes) {
  take_worker_output(output, shared);
  if (!shared.stopping.load() && stop_requested != 0) {
    const int sig = stop_requested;
    stop_run(shared, stop_line(sig), 128 + sig);
  }
  if (shared.stopping.load()) {
    const double since = shared.display_writing_since.load();
    if (since != 0 && monotonic_seconds() - since > stuck_write_seconds) cut_display_write(threads);
  }
  if (child_ended != 0) {
    child_ended = 0;
    ended_worker ended;
    while (reap_ended_worker(workers, ended))
      lane_worker_ended(shared, lane_of(lanes, ended.id), ended.role, ended.wstatus);
  }
}

// Watches, a look every watch interval, until done (looked at under
// end_lock, woken by end_wake) holds. Memory that runs out in a look stops
// the run; the watch goes on to its end.
template <typename condition>
void watch_until(run_shared& shared, worker_processes& workers, worker_output& output, run_threads& threads,
                 file_lanes& lanes, condition done) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(shared.end_lock);
      if (shared.end_wake.wait_for(hold, std::chrono::milliseconds(watch_interval_ms), done)) return;
    }
    try {
      watch_once(shared, workers, output, threads, lanes);
    } catch (const std::bad_alloc&) {
      run_out_of_memory(shared, true);
    }
  }
}

// What the display could not write any more (it had ended, or was never
// made), written by the main thread once the run's threads are joined;
// on standard error, after what the display still holds unless its stream
// failed.
void write_left_lines(run_shared& shared, const run_threads& threads) {
  std::vector<std::string> left;
  {
    std::lock_guard<std::mutex> hold(shared.display_lock);
    left.swap(shared.messages);
  }
  if (left.empty()) return;
  if (!threads.display.display.stopped) std::fflush(stdout);
  for (const std::string& line : left) std::fputs(line.c_str(), stderr);
}

// Takes the lock of ports' base, then binds its group of relay sockets,
// admitting the run's workers (files of them) alone. Result: true, or false
// with why the lines that tell it ("create socket error." or "bind socket
// error.", then one with the port and the reason or what else was refused)
// and taken set when another process holds the lock or the port.
bool open_coordinator_port(const port_plan& ports, int relays, int files, fd_holder& port_lock,
                           std::vector<fd_holder>& sockets, failure& why, bool& taken) {
  failure error;
  taken = false;
  const int port = ports.coordinator;
  const std::string at = "port " + std::to_string(port) + ": ";
  // The lock first: a second coordinator must neither join the group nor
  // send kill messages to the workers of the one that holds the port.
  if (!lock_port(port, port_lock, error)) {
    taken = error.code == EADDRINUSE;
    why = {error.code, taken ? "bind socket error.\n" + at + "another korvane holds it"
                             : "create socket error.\n" + at + error.text};
    return false;
  }
  const admitted_ports senders{ports.encoders, ports.decoders, files};
  const group_result opened = open_relay_group(port, relays, senders, sockets, error);
  if (opened == group_result::opened) return true;
  taken = opened == group_result::bind_failed && error.code == EADDRINUSE;
  port_lock = fd_holder();
  sockets.clear();
  const char* first = opened == group_result::socket_failed ? "create socket error.\n"
                      : opened == group_result::bind_failed ? "bind socket error.\n"
                                                            : "";
  why = {error.code, first + at + error.text};
  return false;
}

// The run's port plan, its lock held and its relay sockets bound: at the
// command line's base, or with --port-base auto at the first of
// auto_port_bases bases whose lock, coordinator port and worker ports for
// files are all free. False after the lines that tell why not.
bool open_run_ports(const command_line& line, int relays, int files, port_plan& ports, fd_holder& port_lock,
                    std::vector<fd_holder>& sockets) {
  bool taken = false;
  failure why;
  for (int n = 0; n < (line.port_base != 0 ? 1 : auto_port_bases); ++n) {
    ports = ports_at(line.port_base != 0 ? line.port_base : default_port_base + n * auto_port_step);
    if (!open_coordinator_port(ports, relays, files, port_lock, sockets, why, taken)) {
      // auto passes over a base another holds; anything else ends the run.
      if (taken && line.port_base == 0) continue;
      std::fprintf(stderr, "%s\n", why.text.c_str());
      return false;
    }
    if (line.port_base != 0) return true;
    // Workers of a korvane that held this base and is gone are stopped at
    // the start; anything else on a worker port makes the base taken.
    failure error;
    int held = 0;
    if (wait_for_free_ports(ports, files, 0, held, error)) return true;
    port_lock = fd_holder();
    sockets.clear();
  }
  std::fprintf(stderr, "bind socket error.\nport base auto: the %d bases from %d to %d are all taken\n",
               auto_port_bases, default_port_base, default_port_base + (auto_port_bases - 1) * auto_port_step);
  return false;
}

// Asks for a receive buffer on each relay socket that holds every file's
// reply. Result: how many requests one look may send again (what a buffer
// holds), at least 1.
int set_up_receives(const std::vector<fd_holder>& sockets, int port) {
  int repeats_per_check = 1;
  for (const fd_holder& sock : sockets) {
    // Replies of all files can arrive at once; the system's default buffer
    // holds only a dozen. Whatever it still drops is asked for again.
    const int wanted = wanted_receive_buffer;
    if (setsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0)
      std::fprintf(stderr, "receive buffer of port %d: %s\n", port, std::strerror(errno));
    int granted = 0;
    socklen_t granted_size = sizeof granted;
    if (getsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &granted, &granted_size) == 0)
      repeats_per_check = std::max(1, granted / (2 * max_message_bytes));
  }
  return repeats_per_check;
}

// What the run's threads are started over, made by the steps before.
struct threads_input {
  const command_line* line = nullptr;               // the options
  const placement* layout = nullptr;                // relay threads, polling
  file_lanes* lanes = nullptr;                      // the run's files
  run_shared* shared = nullptr;                     // what the threads share
  worker_processes* workers = nullptr;              // the workers, reaped and stopped by the main thread
  worker_output* output = nullptr;                  // the workers' lines
  const std::vector<fd_holder>* sockets = nullptr;  // the relay group
  int sock = -1;                                    // where kill messages go out from
  int repeats_per_check = 1;                        // requests a relay may send again at one look
};

// Names every lane from its pair and tells the refused pairs (before
// anything runs; they fail, the others go on), each lane with the way to its
// relay. Every thread may name a file; the rest of each lane is its
// loader's until the file is marked loaded. The lanes are made once every
// file's record is: memory that runs out on the way leaves either every lane
// named or none.
void prepare_lanes(file_lanes& lanes, const command_line& line, run_shared& shared) {
  std::vector<run_file> files = make_run_files(line);
  const int num_files = static_cast<int>(files.size());
  // Containers are the loaders' to decode: no input is refused for its format here.
  std::string moved;
  const std::vector<std::string> refused = check_run_pairs("korvane", line, moved);
  make_lanes(lanes, num_files);
  for (int i = 0; i < num_files; ++i) {
    file_lane& lane = lane_of(lanes, i);
    lane.file = std::move(files[static_cast<std::size_t>(i)]);
    lane.tell_warnings = !line.quiet;
    lane.relay = &mailbox_of(shared, i);
  }
  // Before anything is drawn, so that it stands above the display.
  if (!moved.empty()) std::fprintf(stderr, "%s\n", moved.c_str());
  // A refused pair fails with its line, told now, and has nothing to load.
  for (int i = 0; i < num_files; ++i) {
    if (refused[i].empty()) continue;
    std::fprintf(stderr, "%s\n", refused[i].c_str());
    file_lane& lane = lane_of(lanes, i);
    lane.file.reason = refused[i];
    (void)fail_lane(lane, shared, std::string());
    lane.loaded.store(true, std::memory_order_release);
  }
}

// Sends the kill message to every worker port of the run, then waits for
// the workers of an earlier run to let go of theirs. False after the line
// that names a port still held.
bool clear_worker_ports(int sock, const port_plan& ports, int num_files) {
  failure error;
  // A kill message that cannot go out shows as a port still held below.
  (void)kill_encoders(sock, ports, num_files, error);
  (void)kill_decoders(sock, ports, num_files, error);
  int taken = 0;
  if (wait_for_free_ports(ports, num_files, free_ports_timeout_ms, taken, error)) return true;
  std::fprintf(stderr, "port %d is held by another process: %s\n", taken, std::strerror(error.code));
  return false;
}

// Starts the workers of every file as layout places them, their standard
// output into output. False after the line that tells why not; workers
// already started are stopped again and their lines written.
bool launch_workers(worker_processes& workers, worker_output& output, const placement& layout,
                    const codec_options& codec, int num_files, int sock, run_shared& shared) {
  prepare_workers(workers, num_files);
  workers.settings = codec_environment(codec);
  workers.pin_pairs = layout.pin_pairs;
  workers.pin_offset = layout.relay_threads;
  workers.poll_us = layout.poll_us;
  workers.window = layout.window;
  workers.program_dir = own_directory();
  if (!workers.program_dir.empty()) workers.program_dir = worker_directory(workers.program_dir);
  if (workers.program_dir.empty()) {
    std::fprintf(stderr, "cannot find the directory of korvane for its workers: /proc/self/exe: %s\n",
                 std::strerror(errno != 0 ? errno : ENOENT));
    return false;
  }
  failure error;
  if (!open_worker_output(output, error)) {
    std::fprintf(stderr, "%s\n", error.text.c_str());
    return false;
  }
  workers.output_fd = output.write_end.fd;
  fd_holder codec_cpu_end;
  if (!open_codec_cpu_pipe(workers, codec_cpu_end, error)) {
    std::fprintf(stderr, "%s\n", error.text.c_str());
    return false;
  }
  const bool created = create_encoders(workers, num_files, error) && create_decoders(workers, num_files, error);
  // The workers hold the pipes' write ends from here: they end once they do.
  output.write_end = fd_holder();
  codec_cpu_end = fd_holder();
  if (created) return true;
  std::fprintf(stderr, "%s\n", error.text.c_str());
  stop_workers(workers, sock, abort_grace_ms);
  drain_worker_output(output, shared);
  write_left_lines(shared, run_threads());
  std::fflush(stdout);
  return false;
}

// What the run's threads are given, made before they start; it outlives them.
struct thread_setup {
  relay_context context;  // what the relay threads work with
  run_thread_plan plan;   // how many threads of each kind
};

// Makes what the run's threads will be given and own, before any starts.
// Memory that runs out here throws std::bad_alloc.
void prepare_run(const threads_input& in, thread_setup& setup, run_threads& threads) {
  relay_context& context = setup.context;
  context.num_files = in.lanes->count;
  context.pipeline = in.line->pipeline;
  context.window = in.layout->window;
  context.relays = in.layout->relay_threads;
  context.lanes = in.lanes;
  context.shared = in.shared;
  context.poll_seconds = in.layout->poll_us * 1e-6;
  context.ports = in.workers->ports;
  run_thread_plan& plan = setup.plan;
  plan.loaders = processors();
  plan.writers = std::min({max_writer_threads, processors(), in.lanes->count});
  plan.repeats_per_check = in.repeats_per_check;
  plan.sockets = in.sockets;
  threads.display.quiet = in.line->quiet;
  threads.display.display.mode = in.line->progress;
  // JSON objects go where a program that reads them looks, apart from the outputs' display.
  if (in.line->progress == progress_mode::json) threads.display.display.out = stderr;
  prepare_run_threads(threads, context, plan);
}

// The run itself, its threads prepared (prepare_run): its threads started,
// watched until the relays are done, the workers stopped, the threads
// joined, the lines left written. Result: the exit status (0, 1 after a
// failed file or memory that ran out, the stop's status).
int run_files(threads_input& in, thread_setup& setup, run_threads& threads) {
  run_shared& shared = *in.shared;
  start_run_threads(threads, setup.context, setup.plan);
  watch_until(shared, *in.workers, *in.output, threads, *in.lanes, [&] { return shared.relays_running == 0; });
  // The workers go as soon as the relays are done, whatever the display does.
  stop_workers(*in.workers, in.sock, shared.stopping.load() ? abort_grace_ms : end_grace_ms);
  // Without the workers' word, their whole peaks count.
  in.workers->memory_bytes = workers_memory_bytes(*in.workers, worker_figures());
  try {
    drain_worker_output(*in.output, shared);
    worker_figures told;
    read_codec_cpu(*in.workers, in.lanes->count, told);
    for (int i = 0; i < in.lanes->count; ++i) {
      lane_of(*in.lanes, i).file.encode_cpu_seconds = told.encode_seconds[static_cast<std::size_t>(i)];
      lane_of(*in.lanes, i).file.decode_cpu_seconds = told.decode_seconds[static_cast<std::size_t>(i)];
    }
    in.workers->memory_bytes = workers_memory_bytes(*in.workers, told);
  } catch (const std::bad_alloc&) {
    // The workers' last lines, or their figures, are lost; the run goes on to its end.
    run_out_of_memory(shared, false);
  }
  {
    std::lock_guard<std::mutex> hold(shared.end_lock);
    shared.workers_gone = true;
  }
  shared.end_wake.notify_all();
  // A stop is honoured to the end: while the outputs are written and the
  // last block is drawn, what is written stays and nothing more is.
  if (threads.end_thread.joinable())
    watch_until(shared, *in.workers, *in.output, threads, *in.lanes, [&] { return shared.threads_ended; });
  join_run_threads(threads);
  if (!shared.stopping.load() && stop_requested != 0) {
    const int sig = stop_requested;
    stop_run(shared, stop_line(sig), 128 + sig);
  }
  // Nothing of the files is needed now but their figures: what memory they
  // held goes back for the report.
  for (int i = 0; i < in.lanes->count; ++i) let_go_of_buffers(lane_of(*in.lanes, i));
  write_left_lines(shared, threads);
  if (shared.out_of_memory.load()) tell_out_of_memory();
  if (shared.stopping.load()) return shared.stop_status.load();
  return shared.failed_files.load() == 0 && !shared.out_of_memory.load() ? 0 : 1;
}

// After the run: the files that failed for want of a file descriptor are
// told once more, in one line with the limit they met (not_raised: why the
// soft limit could not be raised, or empty).
void tell_open_files_limit(const file_lanes& lanes, const open_files_limit& limit, const std::string& not_raised,
                           const run_threads& threads) {
  int files = 0;
  for (int i = 0; i < lanes.count; ++i) files += tells_of_open_files_limit(lane_of(lanes, i).file.reason) ? 1 : 0;
  if (files == 0) return;
  if (!threads.display.display.stopped) std::fflush(stdout);  // the final block first
  std::fprintf(stderr, "%s\n", open_files_limit_line("korvane", files, limit, not_raised).c_str());
}

// What a run's report is made of besides its files' lanes.
struct run_record {
  const command_line* line = nullptr;    // the options
  const run_reports* reports = nullptr;  // where the reports go
  const run_start* start = nullptr;      // when and how the run began
};

// The run's report, once every thread has ended (the lanes' records are the
// main thread's then). A file without a lane (memory ran out before they
// were made) is told as one that never started, failed for it.
run_report make_report(const run_record& record, const file_lanes& lanes, const run_shared& shared,
                       const worker_processes& workers, int status) {
  const command_line& line = *record.line;
  std::vector<const run_file*> files;
  for (int i = 0; i < lanes.count; ++i) files.push_back(&lane_of(lanes, i).file);
  // A file that failed for want of memory, or was cut off by a stop for it,
  // has the run's line for its reason; one cut off by another stop "stopped".
  const run_end end{"korvane",
                    line.pipeline ? "pipeline" : "default",
                    status,
                    workers.memory_bytes,
                    workers.ports.coordinator,
                    shared.memory_stop.load(),
                    shared.stopping.load() ? "stopped" : ""};
  return make_run_report(*record.start, line, end, files);
}

// The run's report and its summary line, once every thread has ended.
// Memory that runs out on the way makes both again, once, now with status 1
// (the line "korvane: out of memory" told); the second time they are given
// up. Result: status, or 1 when a report could not be written.
int end_run(const run_record& record, const file_lanes& lanes, const run_shared& shared, const run_threads& threads,
            const worker_processes& workers, int status) {
  for (int attempt = 0;; ++attempt) {
    try {
      const run_report report = make_report(record, lanes, shared, workers, status);
      failure error;
      if (!write_reports(record.reports->files, report, error)) {
        if (!threads.display.display.stopped) std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.text.c_str());
        if (status == 0) status = 1;
      }
      if (threads.display.display.stopped) {
        __fpurge(stdout);  // nothing of a failed or stuck stream is left for the exit to flush
      } else {
        if (!record.line->quiet) std::fputs(summary_line(report).c_str(), stdout);
        std::fflush(stdout);
      }
      return status;
    } catch (const std::bad_alloc&) {
      tell_out_of_memory();
      status = 1;
      if (attempt > 0) return status;
    }
  }
}

}  // namespace

int run_korvane(int argc, char** argv) {
  // Before anything that takes memory.
  end_on_out_of_memory("korvane");
  const run_start start = start_of_run(argc, argv);
  // The machine's load is read over start-up, and the run laid out by it just
  // before the workers start.
  const load_reading load_at_start = read_load();
  size_threads();
  command_line line;
  // Before the port: asking for help must not meet a korvane that runs.
  command_answer answer;
  if (!take_command_line(argc, argv, option_set{"korvane", true, true}, line, answer)) {
    std::fputs(answer.text.c_str(), answer.to_standard_output ? stdout : stderr);
    return answer.status;
  }
  int status = 0;
  // Before any file or socket is opened; the workers inherit it.
  open_files_limit limit;
  failure not_raised;
  const bool raised = raise_open_files_limit(limit, not_raised);
  const int paths = static_cast<int>(line.paths.size());
  const int pairs = paths / 2;
  const int placed_files = std::max(1, std::min(pairs, max_files));
  const int relay_threads = relay_threads_for(placed_files, processors());
  // The port is bound before the pairs are counted: a command line without
  // its pairs is told after "bind socket error." when another korvane holds
  // the port (exit status 2 either way).
  fd_holder port_lock;
  std::vector<fd_holder> sockets;
  // Only the ports of this run's workers may reach the relays.
  port_plan ports;
  const bool bound = open_run_ports(line, relay_threads, std::min(pairs, max_files), ports, port_lock, sockets);
  if (paths == 0 || paths % 2 != 0) {
    std::fputs(usage_line("korvane").c_str(), stderr);
    return 2;
  }
  if (!bound) return 1;
  const int num_files = pairs;
  if (num_files > max_files) {
    std::fprintf(stderr, "too many files: %d pairs given, at most %d\n", num_files, max_files);
    return 1;
  }
  failure error;
  run_reports reports;
  if (!take_run_reports(line, start, reports, error)) {
    std::fprintf(stderr, "%s\n", error.text.c_str());
    return 1;
  }
  const run_record record{&line, &reports, &start};
  const int repeats_per_check = set_up_receives(sockets, ports.coordinator);
  const int sock = sockets[0].fd;  // kill messages go out from here
  run_shared shared;
  file_lanes lanes;
  placement layout;
  worker_processes workers;
  workers.ports = ports;
  worker_output output;
  threads_input in{&line, &layout, &lanes, &shared, &workers, &output, &sockets, sock, repeats_per_check};
  thread_setup setup;
  run_threads threads;
  // Memory that runs out before the run's threads start: no file runs, the
  // workers started are stopped, and the run ends as a failed run does.
  try {
    if (!prepare_shared(shared, relay_threads, error)) {
      std::fprintf(stderr, "cannot make the relay threads' wake-up: %s\n", error.text.c_str());
      return 1;
    }
    prepare_lanes(lanes, line, shared);
    install_stop_signals();
    if (!clear_worker_ports(sock, ports, num_files)) return 1;
    layout = choose_placement(placed_files, processors(), free_processors_since(load_at_start, load_sample_seconds),
                              line.pipeline);
    if (line.window > 0) layout.window = line.window;
    // Only a placement: a refusal leaves korvane and its workers as the system
    // runs them. Asked before any thread or worker starts, it is theirs too.
    if (layout.slice_us > 0) (void)ask_scheduler_slice(layout.slice_us);
    if (!launch_workers(workers, output, layout, line.codec, num_files, sock, shared)) return 1;
    prepare_run(in, setup, threads);
  } catch (const std::bad_alloc&) {
    stop_workers(workers, sock, abort_grace_ms);
    run_out_of_memory(shared, true);
    tell_out_of_memory();
    give_back_memory(reports.reserve);
    return end_run(record, lanes, shared, threads, workers, 1);
  }
  status = run_files(in, setup, threads);
  tell_open_files_limit(lanes, limit, raised ? std::string() : not_raised.text, threads);
  give_back_memory(reports.reserve);
  return end_run(record, lanes, shared, threads, workers, status);
}

}  // namespace korvane
