// The coordinator's start-up and its main thread: the port and its lock, the
// command line, stale workers cleared, a worker pair per file; then the
// loader, display, writer and relay threads (run_threads.h), while the main
// thread alone takes the signals and reaps the workers (the relays judge
// the start deadline themselves).
#pragma once

namespace korvane {

// The whole program on its command line (program name first). Result: the
// exit status: 0 after the usage line or when every file was written, 1 after
// any failure, 128 + the signal after SIGINT, SIGTERM or SIGHUP.
int run_korvane(int argc, char** argv);

}  // namespace korvane
