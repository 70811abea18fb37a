// Signals held back for as long as a holder lives: the calling thread
// blocks them, and so does every thread it starts meanwhile, which inherits
// its mask. One that comes meanwhile waits, and is taken once the holder
// goes.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace korvane {

struct signals_blocked {
  sigset_t before;  // the mask it puts back
  explicit signals_blocked(std::initializer_list<int> signals);
  ~signals_blocked();
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;
};

}  // namespace korvane
