// Signals that end a run: SIGINT and SIGTERM ask the coordinator to stop, and
// SIGCHLD tells it that a worker has ended. The handlers only set flags; the
// dispatch loop looks at them between datagrams (its receive has a timeout,
// so a flag is seen within one timeout).
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t stop_requested;  // 0, or the number of the signal that asks to stop
extern volatile std::sig_atomic_t child_ended;     // 1 once a child may have ended, until cleared

// Installs the three handlers.
void install_stop_signals();
