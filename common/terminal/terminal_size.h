// The size of the terminal that a display draws on: read when the display
// is set up and again after the terminal says it was resized (SIGWINCH).
#pragma once

namespace korvane {

// Rows and columns of a terminal; 0 in either where the terminal does not
// tell (a pseudo-terminal nobody has sized), which the display takes as no
// limit in that direction.
struct terminal_size {
  int rows = 0;     // lines on the screen
  int columns = 0;  // character cells on a line
};

// True when a terminal whose TERM is term (nullptr: unset) takes cursor
// movement: TERM set, not empty and not "dumb".
bool is_smart_terminal(const char* term);

// True when fd is a terminal; then size holds what it tells of its size
// (zeros when it tells nothing). False, and size untouched, otherwise.
bool read_terminal_size(int fd, terminal_size& size);

// Installs the SIGWINCH handler that notes a resize, with SA_RESTART so that
// no interrupted read or write fails for it. In a process with threads, only
// the threads that leave SIGWINCH unblocked run it. Idempotent.
void watch_terminal_resizes();

// True once after each resize noted since the last call (and false when no
// handler was installed). Safe from any thread.
bool take_terminal_resized();

}  // namespace korvane
