// The run summary a program prints after its last block, as tests take it
// off the end of standard output.
#pragma once

#include <regex>
#include <string>

// The output without its summary line: "N files done, M failed in S s: R ×
// real time", the last line. Sets summary to the line (empty, and the
// output returned whole, when the last line is no summary).
inline std::string without_summary(const std::string& out, std::string& summary) {
  static const std::regex shape(
      "[0-9]+ files done, [0-9]+ failed in [0-9]+\\.[0-9]{2} s: [0-9]+\\.[0-9] \u00d7 real time\n");
  const auto before = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  summary = out.substr(start);
  if (!std::regex_match(summary, shape)) {
    summary.clear();
    return out;
  }
  return out.substr(0, start);
}
