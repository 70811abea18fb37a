// How korvane's workers tell it what they cost: each worker, as it ends on
// the kill message, writes one line to a pipe korvane gives all of them (its
// descriptor in codec_cpu_fd_variable), never in the protocol's datagrams.
// korvane reads the pipe once every worker is gone.
//
// A line, ASCII, at most 64 bytes (below PIPE_BUF, so that the workers'
// lines never mix):
//   ROLE ' ' ID ' ' SECONDS [' ' BYTES] '\n'
// ROLE 'E' (tessick) or 'D' (mirrel); ID the worker id, 0 .. 127, decimal;
// SECONDS the CPU seconds its codec calls took, decimal with a '.' and 6
// places; BYTES, where the worker could read it, its private memory as it
// ended (private_memory_bytes), decimal. A line of another form is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

constexpr const char* codec_cpu_fd_variable = "KORVANE_WORKER_CPU_FD";

// The line of a worker of role ('E' or 'D') and id whose codec took seconds
// and that held private_bytes of its own as it ended (-1: not known, left out).
std::string codec_cpu_line(char role, int id, double seconds, std::int64_t private_bytes = -1);

// Writes that line, with the worker's private memory read now, to the
// descriptor named by codec_cpu_fd_variable, if the environment names one,
// and closes it. Nothing happens without it (a worker run by hand); a failed
// write is not retried: korvane then knows the figures not.
void send_codec_cpu(char role, int id, double seconds);

// What the workers of a run told, per file 0 .. files - 1; -1 where no line
// told it.
struct worker_figures {
  std::vector<double> encode_seconds;               // its encoder's codec CPU seconds
  std::vector<double> decode_seconds;               // its decoder's
  std::vector<std::int64_t> encoder_private_bytes;  // its encoder's private memory as it ended
  std::vector<std::int64_t> decoder_private_bytes;  // its decoder's
};

// The figures of text (what the pipe held) for files 0 .. files - 1.
void parse_codec_cpu(const std::string& text, int files, worker_figures& told);

}  // namespace korvane
