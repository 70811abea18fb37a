/*
 * Translates between output formats and their words through one table, searched by word for --to
 * and extensions, and by format for reports.
 */
#include "output_format.h"

#include <cctype>

namespace korvane {

namespace {

struct named_format {
  const char* word;      // as --to takes it
  output_format format;  // what it names
};

// A word added here becomes both a --to value and a file extension.
constexpr named_format formats[] = {{"raw", output_format::raw},
                                    {"wav", output_format::wav},
                                    {"flac", output_format::flac},
                                    {"opus", output_format::opus}};

}  // namespace

output_format output_format_for_name(const std::string& name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "out.d/b" is raw.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return output_format::raw;
  std::string extension;
  for (std::size_t i = dot + 1; i < name.size(); ++i)
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  // "ogg" is matched outside the table, so it works as an extension while parse_output_format
  // refuses it as a --to word.
  if (extension == "ogg") return output_format::opus;
  output_format format = output_format::raw;
  return parse_output_format(extension, format) ? format : output_format::raw;
}

bool parse_output_format(const std::string& word, output_format& format) {
  for (const named_format& f : formats)
    if (word == f.word) {
      format = f.format;
      return true;
    }
  return false;
}

const char* output_format_name(output_format format) {
  for (const named_format& f : formats)
    if (f.format == format) return f.word;
  return "raw";
}

}  // namespace korvane
