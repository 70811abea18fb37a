/*
 * Builds, sends and reads back the one-line CPU figures of the workers. A worker calls
 * send_codec_cpu, which formats its figure with codec_cpu_line and writes it to the descriptor the
 * environment names. parse_codec_cpu later cuts the collected text at its newlines and hands each
 * line to parse_line.
 */
#include "codec_cpu_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "whole_number.h"

namespace korvane {

namespace {

// One line's figure, or false when the line is not of the form.
bool parse_line(const std::string& line, char& role, int& id, double& seconds) {
  if (line.size() < 5 || (line[0] != 'E' && line[0] != 'D') || line[1] != ' ') return false;
  const std::size_t blank = line.find(' ', 2);
  if (blank == std::string::npos) return false;
  std::int64_t number = 0;
  if (!parse_whole_number(line.substr(2, blank - 2), 3, number)) return false;
  // For "E 3 1.250000" figure is "1.250000": whole 1 and part 250000 give 1.25 seconds. The
  // outputs are set only once every check has passed.
  const std::string figure = line.substr(blank + 1);
  const std::size_t dot = figure.find('.');
  std::int64_t whole = 0, part = 0;
  if (dot == std::string::npos || !parse_whole_number(figure.substr(0, dot), 9, whole) ||
      !parse_whole_number(figure.substr(dot + 1), 6, part) || figure.size() - dot - 1 != 6)
    return false;
  role = line[0];
  id = static_cast<int>(number);
  seconds = static_cast<double>(whole) + static_cast<double>(part) * 1e-6;
  return true;
}

}  // namespace

std::string codec_cpu_line(char role, int id, double seconds) {
  char line[64];
  // Workers never set a locale: '.' is the decimal sign.
  std::snprintf(line, sizeof line, "%c %d %.6f\n", role, id, seconds < 0 ? 0.0 : seconds);
  return line;
}

void send_codec_cpu(char role, int id, double seconds) {
  const char* named = std::getenv(codec_cpu_fd_variable);
  std::int64_t fd = -1;
  // Descriptors below 3 are refused, so the standard streams are never written to or closed here.
  if (named == nullptr || !parse_whole_number(named, 9, fd) || fd < 3) return;
  const std::string line = codec_cpu_line(role, id, seconds);
  ssize_t written;
  do {
    written = write(static_cast<int>(fd), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // The variable still names the descriptor after this, so a second call could hit an unrelated
  // file that reuses the number.
  close(static_cast<int>(fd));
}

void parse_codec_cpu(const std::string& text, int files, std::vector<double>& encode, std::vector<double>& decode) {
  encode.assign(static_cast<std::size_t>(files), -1);
  decode.assign(static_cast<std::size_t>(files), -1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a cut last line tells nothing
    char role = 0;
    int id = 0;
    double seconds = 0;
    if (parse_line(text.substr(at, end - at), role, id, seconds) && id < files)
      (role == 'E' ? encode : decode)[static_cast<std::size_t>(id)] = seconds;
    // Lines may come in any order; a repeated role and id overwrites the earlier figure.
    at = end + 1;
  }
}

}  // namespace korvane
