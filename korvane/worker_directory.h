// Where korvane finds its workers, tessick and mirrel. Installed, they sit
// in the package's private directory, lib/korvane beside the bin that holds
// korvane (/usr/bin/korvane, /usr/lib/korvane/tessick), off the PATH; in the
// build tree they sit next to korvane itself.
#pragma once

#include <string>

namespace korvane {

// The private directory, relative to the directory that holds korvane.
constexpr const char* private_worker_directory = "../lib/korvane";

// The directory to start the workers from, given the one that holds korvane
// (own_directory()): the private directory when it holds both workers as
// programs korvane may run, otherwise korvane's own.
std::string worker_directory(const std::string& korvane_directory);

}  // namespace korvane
