/*
 * Takes a run's first clock readings and arguments, and settles whether its command line lets it
 * go on: take_command_line returns false, with answer filled, when the run ends there.
 */
#include "run/run_start.h"

#include <opus/opus.h>

#include "base/failure.h"
#include "base/monotonic_clock.h"
#include "cli/program_info.h"
#include "report/run_report.h"

namespace korvane {

run_start start_of_run(int argc, char** argv) {
  run_start start;
  start.monotonic = monotonic_seconds();
  start.wall = std::time(nullptr);
  start.arguments = arguments_of(argc, argv);
  return start;
}

bool take_command_line(int argc, char** argv, const option_set& set, command_line& line, command_answer& answer) {
  failure refusal;
  if (!parse_command_line(argc, argv, set, line, refusal)) {
    answer = {2, refusal.text + "\n", false};
    return false;
  }
  if (line.help || line.version) {
    // Help wins when line has both help and version set.
    answer = {0, line.help ? help_text(set.program) : version_text(set.program, opus_get_version_string()), true};
    return false;
  }
  return true;
}

}  // namespace korvane
