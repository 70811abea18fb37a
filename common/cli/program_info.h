// What the programs say of themselves: the usage line of a wrong command
// line, the --help text and the --version lines.
#pragma once

#include <string>

namespace korvane {

// The programs' version, the project's as the build gives it ("1.0.0").
const char* program_version();

// "Usage: PROGRAM input1 output1 input2 output2 ... \n" (with its trailing blank).
std::string usage_line(const std::string& program);

// The usage line with the options ("Usage: PROGRAM [options] input1 output1
// [input2 output2 ...]"), what the program does, where its outputs go and its
// options, for --help (and the man page made from it, whose SYNOPSIS is that
// first line). program is "korvane" or "lintvale"; each has its own text.
std::string help_text(const std::string& program);

// "PROGRAM VERSION\nLIBOPUS\n", libopus being what opus_get_version_string()
// gives ("libopus 1.3.1").
std::string version_text(const std::string& program, const std::string& libopus);

}  // namespace korvane
