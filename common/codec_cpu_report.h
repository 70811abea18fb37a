// How korvane's workers tell it what their codec cost: each worker, as it
// ends on the kill message, writes one line to a pipe korvane gives all of
// them (its descriptor in codec_cpu_fd_variable), never in the protocol's
// datagrams. korvane reads the pipe once every worker is gone.
//
// A line, ASCII, at most 64 bytes (below PIPE_BUF, so that the workers'
// lines never mix):
//   ROLE ' ' ID ' ' SECONDS '\n'
// ROLE 'E' (tessick) or 'D' (mirrel); ID the worker id, 0 .. 127, decimal;
// SECONDS the CPU seconds its codec calls took, decimal with a '.' and 6
// places. A line of another form is left out.
#pragma once

#include <string>
#include <vector>

namespace korvane {

constexpr const char* codec_cpu_fd_variable = "KORVANE_WORKER_CPU_FD";

// The line of a worker of role ('E' or 'D') and id whose codec took seconds.
std::string codec_cpu_line(char role, int id, double seconds);

// Writes that line to the descriptor named by codec_cpu_fd_variable, if the
// environment names one, and closes it. Nothing happens without it (a
// worker run by hand); a failed write is not retried: korvane then knows
// the figure not.
void send_codec_cpu(char role, int id, double seconds);

// The figures of text (what the pipe held) for files 0 .. files - 1: each
// file's encoder's seconds in encode, its decoder's in decode, -1 where no
// line told it.
void parse_codec_cpu(const std::string& text, int files, std::vector<double>& encode, std::vector<double>& decode);

}  // namespace korvane
