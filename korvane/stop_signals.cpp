#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t child_ended = 0;

namespace {

void on_stop(int sig) { stop_requested = sig; }
void on_child(int) { child_ended = 1; }

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked receive returns to look at the flags
  sigaction(sig, &action, nullptr);
}

}  // namespace

void install_stop_signals() {
  install(SIGINT, on_stop);
  install(SIGTERM, on_stop);
  install(SIGHUP, on_stop);  // the terminal went away: stop as for SIGINT
  install(SIGCHLD, on_child);
}

stop_signals_blocked::stop_signals_blocked() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  sigaddset(&stop, SIGCHLD);
  sigaddset(&stop, SIGWINCH);  // the display's resize handler (terminal_size.h) runs on the main thread too
  pthread_sigmask(SIG_BLOCK, &stop, &old);
}

stop_signals_blocked::~stop_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
