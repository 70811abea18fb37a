// The names both programs give a pair's files, and the lines that tell of a
// file that cannot be read or written. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// "cannot read input PATH: why", the path escaped for printing (no newline).
std::string input_failure_line(const std::string& path, const std::string& why);

// "cannot write output PATH: why", the path escaped for printing (no newline).
std::string output_failure_line(const std::string& path, const std::string& why);

// The name a file goes by on the display and in messages: its input's last
// component, control characters escaped for printing.
std::string display_name(const std::string& input);

// The file an output argument makes: its last component, in the working
// directory; with keep_paths the path as given.
std::string output_name_of(const std::string& output, bool keep_paths);

// The text after the last '/' of path (the whole path when it has none; the
// empty text when path ends in '/').
std::string last_component(const std::string& path);

}  // namespace korvane
