/*
 * Turns the bytes that workers write into a shared pipe into one posted message per line. Each
 * read appends to the partial text, whole lines are posted from it at once, and the unfinished
 * tail waits for the next read. The pipe is opened first, taken from while workers run, and
 * drained at the end, which posts the tail.
 */
#include "worker_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

// Bytes of the longest piece of a line posted before its newline comes.
constexpr std::size_t longest_piece = 4096;

// With "a\nb\nc" held, this posts "a" and "b" and keeps "c".
void post_whole_lines(worker_output& output, run_shared& shared) {
  std::size_t from = 0;
  for (std::size_t end; (end = output.partial.find('\n', from)) != std::string::npos; from = end + 1)
    post_message(shared, output.partial.substr(from, end - from));
  output.partial.erase(0, from);
  // Bounds the memory that output without newlines can take.
  if (output.partial.size() >= longest_piece) {
    post_message(shared, output.partial);
    output.partial.clear();
  }
}

// Reads what the pipe holds now. Result: false at end of file or on failure.
bool read_available(worker_output& output, run_shared& shared) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(output.read_end.fd, buffer, sizeof buffer);
    if (got > 0) {
      output.partial.append(buffer, static_cast<std::size_t>(got));
      post_whole_lines(output, shared);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Empty, but a write end is still open; a read of 0 falls through to false.
    if (got < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

bool open_worker_output(worker_output& output, failure& why) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    why = {errno, std::string("cannot make the workers' output pipe: ") + std::strerror(errno)};
    return false;
  }
  output.read_end = fd_holder(ends[0]);
  output.write_end = fd_holder(ends[1]);
  // Only the read end becomes non-blocking, so a worker writing to a full pipe still waits.
  fcntl(output.read_end.fd, F_SETFL, fcntl(output.read_end.fd, F_GETFL) | O_NONBLOCK);
  return true;
}

bool take_worker_output(worker_output& output, run_shared& shared) {
  if (!output.read_end.valid()) return false;
  if (read_available(output, shared)) return true;
  output.read_end = fd_holder();
  return false;
}

void drain_worker_output(worker_output& output, run_shared& shared) {
  if (output.read_end.valid()) read_available(output, shared);
  if (!output.partial.empty()) post_message(shared, output.partial);
  output.partial.clear();
  output.read_end = fd_holder();
}

}  // namespace korvane
