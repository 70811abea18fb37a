/*
 * Keeps the path of one temporary file in static storage, with armed telling whether it counts,
 * for a signal handler or a direct call to unlink.
 */
#include "stop_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace korvane {

namespace {

// The path a handler removes; read by the handler only while armed is 1.
char temporary_path[PATH_MAX];
volatile std::sig_atomic_t armed = 0;

void remove_and_end(int sig) {
  if (armed) unlink(temporary_path);
  armed = 0;
  // The signal is blocked while its handler runs, so the raised one is taken on return, by the
  // default action that ends the process.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void install_stop_cleanup() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

void remember_temporary_output(const std::string& path) {
  // Disarmed during the copy, so that a stop never unlinks a half-written path; a path too long
  // for the buffer leaves it disarmed.
  armed = 0;
  if (path.size() >= sizeof temporary_path) return;
  std::memcpy(temporary_path, path.c_str(), path.size() + 1);
  armed = 1;
}

void forget_temporary_output() { armed = 0; }

void remove_temporary_output() {
  if (armed) unlink(temporary_path);
  armed = 0;
}

signals_blocked hold_stops() { return signals_blocked{SIGINT, SIGTERM, SIGHUP}; }

}  // namespace korvane
