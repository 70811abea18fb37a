#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace korvane {

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t child_ended = 0;

namespace {

void on_stop(int sig) { stop_requested = sig; }
void on_child(int) { child_ended = 1; }
void on_cut(int) {}  // the interrupted write returns EINTR: that is all

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns to look at the flags
  sigaction(sig, &action, nullptr);
}

// As install, unless sig is ignored now: nohup and the shells ignore a
// signal before they start a program so that it stays ignored.
void install_unless_ignored(int sig, void (*handler)(int)) {
  struct sigaction now {};
  if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) return;
  install(sig, handler);
}

}  // namespace

void install_stop_signals() {
  install_unless_ignored(SIGINT, on_stop);
  install_unless_ignored(SIGTERM, on_stop);
  install_unless_ignored(SIGHUP, on_stop);  // the terminal went away: stop as for SIGINT
  install(SIGCHLD, on_child);
  install(display_cut_signal, on_cut);
}

signals_blocked block_stop_signals() {
  // SIGWINCH: the display's resize handler (terminal_size.h) runs on the main thread too.
  return signals_blocked{SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH, display_cut_signal};
}

void take_display_cuts() {
  sigset_t cut;
  sigemptyset(&cut);
  sigaddset(&cut, display_cut_signal);
  pthread_sigmask(SIG_UNBLOCK, &cut, nullptr);
}

}  // namespace korvane
