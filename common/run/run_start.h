// The start both programs make: when and how the run began, for its report,
// and what the command line comes to before any run (a refusal, the help,
// the version). Nothing here prints: the programs print what it gives.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace korvane {

// When and how a run began.
struct run_start {
  double monotonic = 0;                // monotonic seconds at start-up
  std::time_t wall = 0;                // the time of day then
  std::vector<std::string> arguments;  // the command line, the program's name first
};

// The run's start now, from a main's argv (argc entries). Call it first of
// all, so that the run's wall time counts from there.
run_start start_of_run(int argc, char** argv);

// What a command line comes to when it asks for no run.
struct command_answer {
  int status = 0;                   // the status to exit with: 2 for a refused command line, 0 for help or version
  std::string text;                 // what to print, ending with its line break
  bool to_standard_output = false;  // text goes to standard output (help, version); else to standard error
};

// Parses argv (argc entries, the program's name first) by set
// (parse_command_line). Result: true, line filled, when a run is asked for;
// false with answer filled for a refused command line (its one line) or for
// --help or --version (help_text, version_text with libopus's version). The
// paths are not counted here: a command line without its pairs is the
// caller's to tell (usage_line), when it comes to them.
[[nodiscard]] bool take_command_line(int argc, char** argv, const option_set& set, command_line& line,
                                     command_answer& answer);

}  // namespace korvane
