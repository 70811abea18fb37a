#include <csignal>

#include "transcoder.h"

// A closed standard output (a pager quit early, `| head`) must not end the
// run: writes to it fail instead, the display stops, the files go through.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return korvane::run_lintvale(argc, argv);
}
