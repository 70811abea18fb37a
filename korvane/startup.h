// The coordinator's start-up: socket, command line, inputs in memory, stale
// workers cleared, a worker pair per file, then the dispatch loop to the end.
#pragma once

// The whole program on its command line (program name first). Result: the
// exit status: 0 after the usage line or when every file was written, 1 after
// any failure, 128 + the signal after SIGINT or SIGTERM.
int run_korvane(int argc, char** argv);
