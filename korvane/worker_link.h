// The coordinator's side of its codec workers: the port plan, starting one
// encoder worker (tessick) and one decoder worker (mirrel) per file, stopping
// them, and sending each its requests as the frame path builds them.
// Receiving is the relay intake's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/codec_cpu_report.h"
#include "wire/port_base.h"
#include "wire/protocol.h"
#include "wire/udp.h"

namespace korvane {

// The ports of one run, from its base B: the coordinator on B, file i's
// encoder worker on B + 10000 + i, its decoder worker on B + 20000 + i.
struct port_plan {
  int coordinator = 40000;  // B: the relays' port, and the name of the run's lock (port_lock.h)
  int encoders = 50000;     // the encoder worker of file i: encoders + i
  int decoders = 60000;     // the decoder worker of file i: decoders + i
};

constexpr int auto_port_step = 128;  // --port-base auto tries 40000, 40128, ... (runs of 128 files apart)
constexpr int auto_port_bases = 43;  // ... up to 45376

// The plan of base (min_port_base .. max_port_base).
port_plan ports_at(int base);
constexpr int max_files = 128;  // a ready message names worker ids 0 .. 127 only

enum class worker_role { encoder, decoder };

// The worker processes of a run, by file index.
struct worker_processes {
  std::string program_dir;            // directory that holds tessick and mirrel
  port_plan ports;                    // where the workers and the coordinator listen
  bool pin_pairs = false;             // file i's workers both run on allowed processor i + pin_offset (mod their count)
  int pin_offset = 0;                 // processors left first to the relay threads
  int poll_us = 0;                    // what the workers are told to poll before they block (0: not at all)
  int window = 1;                     // the frames of its file each worker is told it may have at once (1 .. 16)
  std::vector<std::string> settings;  // "NAME=VALUE" entries of the workers' environment: the codec's settings
  fd_holder codec_cpu;                // the read end of the pipe the workers tell their codec's CPU time through
                                      // (open_codec_cpu_pipe)
  std::vector<pid_t> encoder_pids;    // per file; -1 before the start and once reaped
  std::vector<pid_t> decoder_pids;    // per file; -1 before the start and once reaped
  int output_fd = -1;                 // what the workers get as standard output (open_worker_output); -1: korvane's own
  std::vector<std::int64_t> encoder_peak_bytes;  // per file: its encoder's peak resident set once reaped (wait4), 0
                                                 // before
  std::vector<std::int64_t> decoder_peak_bytes;  // per file: likewise its decoder's
  std::int64_t memory_bytes = 0;  // what the workers held beside korvane, for the report (workers_memory_bytes):
                                  // set by the main thread once all are reaped
};

// "tessick" or "mirrel".
const char* worker_program(worker_role role);

// The UDP port of worker id of role in ports.
int worker_port(const port_plan& ports, worker_role role, int id);

// The directory of the running executable (through /proc/self/exe), or the
// empty text when it cannot be found (errno then tells why).
std::string own_directory();

// Sizes the pid tables for number files, all -1.
void prepare_workers(worker_processes& workers, int number);

// Starts the worker of role for each file 0 .. number - 1 from program_dir,
// each as argument 0 "tessick" / "mirrel" with its own port, the coordinator
// port and its id, with output_fd as its standard output. A worker dies with
// the coordinator, and runs in a process group of its own: a Ctrl-C on the
// terminal reaches korvane alone, which stops its workers itself. Result: true when all
// were started; false at the first one that could not be (the program is
// missing or cannot be run, or fork failed), with why telling which and why.
[[nodiscard]] bool create_encoders(worker_processes& workers, int number, failure& why);
[[nodiscard]] bool create_decoders(worker_processes& workers, int number, failure& why);

// Sends the kill message from sock, the coordinator's bound socket (workers
// take messages from the coordinator's port only), to the port of every
// worker of role 0 .. number - 1, each whatever became of the one before.
// Result: true, or false when a kill message could not be sent (error tells
// why of the last one).
[[nodiscard]] bool kill_encoders(int sock, const port_plan& ports, int number, failure& error);
[[nodiscard]] bool kill_decoders(int sock, const port_plan& ports, int number, failure& error);

// Waits up to timeout_ms until no process holds an encoder or decoder port of
// files 0 .. number - 1. Result: true when all are free; false with taken set
// to a port that is still held and error telling why.
[[nodiscard]] bool wait_for_free_ports(const port_plan& ports, int number, int timeout_ms, int& taken, failure& error);

// The send operations below send from sock, the coordinator's own bound
// socket: a socket per send would cost two system calls per message and take
// an ephemeral port, which may be one of the fixed ports of the port plan.

// Sends length bytes of request, as they stand, to worker id of role.
// Result: true, or false when it could not be sent.
[[nodiscard]] bool send_request(int sock, const port_plan& ports, worker_role role, int id, const std::uint8_t* request,
                                int length, failure& error);

// Sends an encode request whose header_length bytes of head are followed by
// the frame's PCM where it lies (pcm_length bytes). Result: true, or false
// when it could not be sent.
[[nodiscard]] bool send_request_gathered(int sock, const port_plan& ports, int id, const std::uint8_t* head,
                                         int head_length, const std::uint8_t* pcm, int pcm_length, failure& error);

// A worker that has ended.
struct ended_worker {
  worker_role role = worker_role::encoder;
  int id = -1;      // its file
  int wstatus = 0;  // as waitpid gives it
};

// Reaps one ended child without blocking. Result: true with out filled when a
// worker of the tables had ended (its pid is then -1); false when none had.
bool reap_ended_worker(worker_processes& workers, ended_worker& out);

// How a worker ended, for a message: "exited with status 1", "was killed by
// signal 9 (Killed)".
std::string describe_end(int wstatus);

// Sends the kill message from sock to every worker port of the run, gives the workers up to
// grace_ms to end, then kills what is left with SIGKILL; every worker is
// reaped before it returns.
void stop_workers(worker_processes& workers, int sock, int grace_ms);

// True while some worker of the tables has not been reaped.
bool any_worker_left(const worker_processes& workers);

// Opens the pipe the workers tell their codec's CPU seconds through as they
// end (codec_cpu_report.h): its read end, non-blocking, in
// workers.codec_cpu; its write end in write_end, inherited by the workers
// started while it is open (workers.settings names it). The caller closes
// write_end once they are started. False with why when no pipe can be made.
[[nodiscard]] bool open_codec_cpu_pipe(worker_processes& workers, fd_holder& write_end, failure& why);

// Once every worker has ended: what they told of themselves as they ended
// (codec_cpu_report.h), per file 0 .. number - 1 (-1 where a worker told
// nothing: killed, or no pipe).
void read_codec_cpu(worker_processes& workers, int number, worker_figures& told);

// Once every worker is reaped: the memory the workers held beside korvane's
// own, to be added to korvane's peak for the run's report (resource_usage.h):
// each worker's private memory as it told it, or, of one that told none, its
// whole peak resident set (no lower than what it held).
std::int64_t workers_memory_bytes(const worker_processes& workers, const worker_figures& told);

}  // namespace korvane
