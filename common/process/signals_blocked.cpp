/*
 * Adds signals to the calling thread's mask and later restores the saved one, so a holder must end
 * on its own thread.
 */
#include "process/signals_blocked.h"

#include <pthread.h>

namespace korvane {

signals_blocked::signals_blocked(std::initializer_list<int> signals) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int sig : signals) sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
}

signals_blocked::~signals_blocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

}  // namespace korvane
