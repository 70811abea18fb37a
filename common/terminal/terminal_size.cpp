/*
 * Reads a terminal's size from the kernel and turns SIGWINCH into a flag. The handler only stores
 * true and draws nothing, and a later take swaps the flag back to false, so several signals before
 * one take count as a single resize.
 */
#include "terminal/terminal_size.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace korvane {

namespace {

// Set by the handler, taken by whichever thread draws; lock-free, so the
// handler may touch it.
std::atomic<bool> resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the resize flag is set from a signal handler");

void on_resize(int) { resized.store(true, std::memory_order_relaxed); }

}  // namespace

bool is_smart_terminal(const char* term) {
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

bool read_terminal_size(int fd, terminal_size& size) {
  if (!isatty(fd)) return false;
  winsize told{};
  // A terminal that refuses the request still counts as a terminal, of unknown size.
  if (ioctl(fd, TIOCGWINSZ, &told) != 0) told = winsize{};
  size.rows = told.ws_row;
  size.columns = told.ws_col;
  return true;
}

void watch_terminal_resizes() {
  struct sigaction action {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

// Reading and clearing are one step, so a signal landing in between is not lost.
bool take_terminal_resized() { return resized.exchange(false, std::memory_order_relaxed); }

}  // namespace korvane
