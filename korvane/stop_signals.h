// Signals that end a run: SIGINT, SIGTERM and SIGHUP ask the coordinator to
// stop, and SIGCHLD tells it that a worker has ended. The handlers only set
// flags. The main thread alone takes these signals and looks at the flags
// in its watch, every few milliseconds, from the start of the run to its
// end; the threads it starts block them (block_stop_signals), so that no
// relay's wait is cut short by one.
//
// A stop signal that was ignored when korvane started (nohup's SIGHUP, a
// shell's SIGINT for a job in the background) stays ignored.
//
// One more signal, display_cut_signal, is the main thread's way to end a
// display write that is stuck (a full pipe nobody reads) once the run
// stops: only the display thread takes it, and its handler does nothing
// but cut the write short.
#pragma once

#include <signal.h>

#include <csignal>

#include "process/signals_blocked.h"

namespace korvane {

extern volatile std::sig_atomic_t stop_requested;  // 0, or the number of the signal that asks to stop
extern volatile std::sig_atomic_t child_ended;     // 1 once a child may have ended, until cleared

// Cuts a blocked write of the thread it is sent to (SIGURG: ignored by
// default, so one from elsewhere changes nothing).
constexpr int display_cut_signal = SIGURG;

// Installs the handlers, leaving a stop signal that is ignored as it is.
void install_stop_signals();

// The stop signals, SIGCHLD, SIGWINCH and display_cut_signal blocked while
// the holder lives, on the calling thread and every thread it starts
// meanwhile: the main thread alone takes them, and no other thread's
// receive is cut short by one.
signals_blocked block_stop_signals();

// Lets the calling thread take display_cut_signal: for the display thread.
void take_display_cuts();

}  // namespace korvane
