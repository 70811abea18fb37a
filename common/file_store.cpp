/*
 * Builds the names of a pair's files and the reasons and lines for a failed load or save. Printed
 * paths are escaped; the reasons come from an error code or errno.
 */
#include "file_store.h"

#include <cstring>

#include "name_escape.h"

namespace korvane {

namespace {

// The text for an errno an open leaves, ours included.
const char* error_text(int error) {
  return error == not_regular_file_error ? "not a regular file" : std::strerror(error);
}

}  // namespace

std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* save_failure_reason(const std::string& output_name) {
  if (output_name.empty()) return "no file name after the last '/'";
  // errno is read only now, so the caller must ask before another call can change it.
  return error_text(errno);
}

const char* load_failure_reason(int load_error) {
  // No errno value is 0, which leaves 0 free to mean an empty file.
  if (load_error == 0) return "the file is empty";
  return error_text(load_error);
}

std::string input_failure_line(const std::string& path, const std::string& why) {
  return "cannot read input " + escaped_name(path) + ": " + why;
}

std::string output_failure_line(const std::string& path, const std::string& why) {
  return "cannot write output " + escaped_name(path) + ": " + why;
}

void name_file_entry(file_table& table, int i, const std::string& input, const std::string& output) {
  table.names[i] = escaped_name(last_component(input));
  // Stays unescaped, unlike the input's name: escaping could change which file it names.
  table.output_names[i] = last_component(output);
}

}  // namespace korvane
