/*
 * Turns path arguments into display names, output names and failure lines. Text for printing is
 * escaped, while output_name_of keeps the characters as given, so its result still names the file.
 */
#include "files/file_store.h"

#include "base/name_escape.h"

namespace korvane {

std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  // For "out/" the start equals the length, which substr allows: empty text.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string input_failure_line(const std::string& path, const std::string& why) {
  return "cannot read input " + escaped_name(path) + ": " + why;
}

std::string output_failure_line(const std::string& path, const std::string& why) {
  return "cannot write output " + escaped_name(path) + ": " + why;
}

std::string display_name(const std::string& input) { return escaped_name(last_component(input)); }

std::string output_name_of(const std::string& output, bool keep_paths) {
  return keep_paths ? output : last_component(output);
}

}  // namespace korvane
