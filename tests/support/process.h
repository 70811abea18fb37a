// Test support: real processes in real temporary directories.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the holder goes.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);  // empty when missing
bool file_exists(const std::string& path);

// How long a test waits for a piece of work before it calls it a hang, in
// milliseconds: seconds, a bound far past the work's time on a quiet
// machine, times the scale KORVANE_TEST_TIME_SCALE gives (a whole number
// from 1 to 1000; 1 when it is unset or not such a number). scripts/run-tests
// sets the scale from the processors it has and the load it sees, so that a
// slow or busy machine only takes longer. No verdict rests on it: reaching
// it fails the test as a hang, with what it waited for.
int hang_bound_ms(int seconds);

// Asks done every 5 ms until it says true. False once timeout_ms have
// passed without it, and the test fails with a line that says it was a
// timeout waiting for what ("every worker to start").
bool poll_until(const std::function<bool()>& done, int timeout_ms, const std::string& what);

// Whether a UDP socket of this network namespace is bound to port (as
// /proc/net/udp lists them). Looks only, so it never takes the port itself.
bool udp_port_bound(int port);

// The bytes that wait in the receive queues of this network namespace's UDP
// sockets bound to port, summed (as /proc/net/udp counts them: each
// datagram with the kernel's own cost). Looks only.
long udp_queued_bytes(int port);

// What one datagram of length bytes from 127.0.0.1 costs in a receive queue,
// as udp_queued_bytes counts it: measured on a socket of the test's own.
// -1 when it cannot be measured.
long udp_queue_cost(std::size_t length);

// How a finished process ended.
struct run_result {
  bool exited = false;     // ended by exit; otherwise by signal (or still running at the timeout)
  int status = -1;         // exit status, or the signal number when !exited
  bool timed_out = false;  // killed with SIGKILL after the timeout
  std::string out;         // everything it wrote on standard output
  std::string err;         // everything it wrote on standard error
};

struct program_spec {
  std::string path;               // executable to run
  std::vector<std::string> args;  // arguments after argument 0
  std::string cwd;                // working directory; empty = inherit
  std::string argv0;              // argument 0; empty = path
  std::vector<std::string> env;   // extra NAME=value entries
};

// A process started in the background, its output going to files. Killed
// (SIGKILL, then reaped) when the holder goes, unless already waited for.
struct child_process {
  pid_t pid = -1;
  std::string out_path, err_path;
  std::string command;  // its command line, for the message of a hang
  bool reaped = false;
  run_result result;
  child_process() = default;
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&&) = delete;
  child_process(const child_process&) = delete;
  ~child_process();
};

// Starts spec with standard input from /dev/null and outputs into files under
// dir; the program is killed if the test process dies. Standard output and
// error go to the files out_name.out / .err.
child_process start_program(const program_spec& spec, const temp_dir& dir, const std::string& out_name);

// Waits up to timeout_ms for the child to end; on timeout kills it, fails the
// test with a line that says so and names the command, and sets
// result.timed_out. Fills and returns child.result (output read from its
// files).
const run_result& wait_for(child_process& child, int timeout_ms);

// Sends sig to the child.
void signal_child(const child_process& child, int sig);

// Runs spec to its end (bounded by timeout_ms; by hang_bound_ms(600) when it
// is 0) and returns how it ended.
run_result run_program(const program_spec& spec, int timeout_ms = 0);

// True when the child has already ended (not yet reaped counts as ended).
bool has_ended(child_process& child);

// This test process's own descendants now alive (zombies left out) whose
// argument 0 is one of names and whose argument 2 is arg2: korvane's workers
// are "tessick" / "mirrel" with the coordinator port "40000" there. Only
// processes started from this test count, however many others of those
// names run on the machine: the test process is a child subreaper, so a
// worker orphaned by a killed coordinator stays in its tree (and is reaped
// here once it ends).
std::vector<pid_t> find_processes(const std::vector<std::string>& names, const std::string& arg2);

// The workers of a coordinator on port 40000 started from this test that are
// still alive.
std::vector<pid_t> coordinator_workers_alive();
