#include "files/output_format.h"

#include <cctype>

namespace korvane {

namespace {

struct named_format {
  const char* word;      // as --to takes it
  output_format format;  // what it names
};

constexpr named_format formats[] = {{"raw", output_format::raw},
                                    {"wav", output_format::wav},
                                    {"flac", output_format::flac},
                                    {"opus", output_format::opus}};

// Audio formats a player or an encoder would take a file of that name for,
// none of which is written here: MPEG audio, MP4 and M4A (AAC, ALAC),
// Windows Media, Matroska and WebM audio, AC-3 and DTS, the lossless
// archivers' formats, AIFF, Sun's, Apple's CAF, Sony's Wave64, RF64 by its
// own extension, Ogg Vorbis and Speex by theirs, AMR, DSD.
constexpr const char* unwritten_extensions[] = {
    "mp3", "mp2", "mp1", "mpa", "m4a",  "m4b",  "m4r", "mp4", "aac", "wma",  "mka", "weba", "ac3", "eac3", "dts", "ape",
    "wv",  "tta", "mpc", "aif", "aiff", "aifc", "au",  "caf", "w64", "rf64", "oga", "spx",  "amr", "dsf",  "dff"};

// The text after the last dot of name's last component, in lower case, with
// dot set to where that dot is; empty when the component has none.
std::string lower_extension(const std::string& name, std::size_t& dot) {
  const auto slash = name.rfind('/');
  dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string extension;
  for (std::size_t i = dot + 1; i < name.size(); ++i)
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return extension;
}

}  // namespace

std::string unwritten_audio_extension(const std::string& name) {
  std::size_t dot = 0;
  const std::string extension = lower_extension(name, dot);
  for (const char* unwritten : unwritten_extensions)
    if (extension == unwritten) return name.substr(dot);
  return std::string();
}

output_format output_format_for_name(const std::string& name) {
  std::size_t dot = 0;
  const std::string extension = lower_extension(name, dot);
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
