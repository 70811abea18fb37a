#include "command_line.h"

#include <getopt.h>

#include <cstring>

#include "name_escape.h"

namespace {

enum option_code : int { pipeline_code = 'p', raw_code = 256 };

}  // namespace

bool parse_command_line(int argc, char** argv, const option_set& set, command_line& line, std::string& error) {
  line = command_line{};
  const std::string program = set.program;
  std::vector<option> options;
  std::string shorts = "+:";  // stop at the first path; report a missing value as ':'
  if (set.takes_pipeline) {
    options.push_back({"pipeline", no_argument, nullptr, pipeline_code});
    shorts += 'p';
  }
  options.push_back({"raw", no_argument, nullptr, raw_code});
  options.push_back({nullptr, 0, nullptr, 0});

  optind = 0;  // glibc: a full restart of the scan
  opterr = 0;  // the messages are ours
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr);
    if (code == -1) break;
    // What the user typed: the whole long option (up to any '='), or the
    // short option's letter (it may sit inside a bundle such as -px).
    std::string typed;
    if (previous < argc && std::strncmp(argv[previous], "--", 2) == 0)
      typed = std::string(argv[previous]).substr(0, std::strcspn(argv[previous], "="));
    else
      typed = std::string("-") + static_cast<char>(optopt);
    switch (code) {
      case pipeline_code:
        line.pipeline = true;
        break;
      case raw_code:
        line.raw = true;
        break;
      case ':':
        error = program + ": option needs a value: " + escaped_name(typed);
        return false;
      default:
        error = program + ": unknown option: " + escaped_name(typed);
        return false;
    }
  }
  for (int i = optind; i < argc; ++i) line.paths.push_back(argv[i]);
  return true;
}
