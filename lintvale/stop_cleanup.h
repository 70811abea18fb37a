// A stopped run leaves no temporary output behind: SIGINT, SIGTERM and SIGHUP
// remove the temporary file of the output in work, then end the process by
// the same signal, as they would have without it. A signal that was ignored
// when the program started stays ignored (nohup).
#pragma once

#include <signal.h>

#include <string>

#include "process/signals_blocked.h"

namespace korvane {

// Installs the handlers.
void install_stop_cleanup();

// The temporary file a stop is to remove from now on (one at a time).
void remember_temporary_output(const std::string& path);

// No temporary file to remove any more (it was renamed or removed).
void forget_temporary_output();

// Removes the temporary file remembered, if any, with no memory needed: for
// an end that runs no handler (out of memory).
void remove_temporary_output();

// SIGINT, SIGTERM and SIGHUP held back while the holder lives; one that
// came meanwhile is taken when it goes.
signals_blocked hold_stops();

}  // namespace korvane
