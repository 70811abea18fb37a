// Signals that end a run: SIGINT, SIGTERM and SIGHUP ask the coordinator to
// stop, and SIGCHLD tells it that a worker has ended. The handlers only set
// flags. The main thread alone takes these signals and looks at the flags
// in its watch, every few milliseconds; the threads it starts block them
// (stop_signals_blocked), so that no relay's wait is cut short by one.
#pragma once

#include <signal.h>

#include <csignal>

extern volatile std::sig_atomic_t stop_requested;  // 0, or the number of the signal that asks to stop
extern volatile std::sig_atomic_t child_ended;     // 1 once a child may have ended, until cleared

// Installs the three handlers.
void install_stop_signals();

// While it lives, the calling thread blocks the three signals and SIGWINCH,
// and every thread it starts meanwhile inherits that: the main thread alone
// takes them, and no other thread's receive is cut short by one.
struct stop_signals_blocked {
  sigset_t old;  // the mask it puts back
  stop_signals_blocked();
  ~stop_signals_blocked();
  stop_signals_blocked(const stop_signals_blocked&) = delete;
  stop_signals_blocked& operator=(const stop_signals_blocked&) = delete;
};
