// The names both programs give a pair's files, and the lines that tell of a
// file that cannot be read or written. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>

#include "file_table.h"

namespace korvane {

// The errno an open leaves for a path that is neither a regular file nor a
// directory (a FIFO, a device, a socket); no system error has this value.
constexpr int not_regular_file_error = -1;

// Why the last create_output of an output named output_name failed, for a
// message: the system's text for errno, or that the name is empty.
const char* save_failure_reason(const std::string& output_name);

// Why an open_input failed, for a message, from the errno it left: "the file
// is empty" for 0, "not a regular file", or the system's text.
const char* load_failure_reason(int load_error);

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
