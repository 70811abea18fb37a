// The coordinator's start-up and its main thread: the port and its lock, the
// command line, stale workers cleared, a worker pair per file, the inputs in
// memory; then the relay, display and writer threads, while the main thread
// alone takes the signals, reaps the workers and watches the start deadline.
#pragma once

// The whole program on its command line (program name first). Result: the
// exit status: 0 after the usage line or when every file was written, 1 after
// any failure, 128 + the signal after SIGINT or SIGTERM.
int run_korvane(int argc, char** argv);
