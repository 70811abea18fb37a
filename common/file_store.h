// The names both programs give a pair's files, and the lines that tell of a
// file that cannot be read or written. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>

#include "file_table.h"

namespace korvane {

// "cannot read input PATH: why", the path escaped for printing (no newline).
std::string input_failure_line(const std::string& path, const std::string& why);

// "cannot write output PATH: why", the path escaped for printing (no newline).
std::string output_failure_line(const std::string& path, const std::string& why);

// Names entry i of a table from an input/output pair (the last components of
// both, the input's with its control characters escaped for printing); its
// size is left as it is.
void name_file_entry(file_table& table, int i, const std::string& input, const std::string& output);

// The text after the last '/' of path (the whole path when it has none; the
// empty text when path ends in '/').
std::string last_component(const std::string& path);

}  // namespace korvane
