/*
 * Carries each worker's codec CPU time and private memory to korvane as a line of text through an
 * inherited pipe. The worker side builds the line and writes it once; the reading side takes the
 * whole text, splits it at newlines and files each figure under role and id. Figures nobody told
 * stay -1.
 */
#include "wire/codec_cpu_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/whole_number.h"
#include "process/resource_usage.h"

namespace korvane {

namespace {

// One line's figures, or false when the line is not of the form
// (private_bytes -1 when it has none).
bool parse_line(const std::string& line, char& role, int& id, double& seconds, std::int64_t& private_bytes) {
  if (line.size() < 5 || (line[0] != 'E' && line[0] != 'D') || line[1] != ' ') return false;
  const std::size_t blank = line.find(' ', 2);
  if (blank == std::string::npos) return false;
  std::int64_t number = 0;
  if (!parse_whole_number(line.substr(2, blank - 2), 3, number)) return false;
  // A second blank starts the byte count; without one the seconds run to the end of the line.
  const std::size_t last_blank = line.find(' ', blank + 1);
  const std::string figure =
      line.substr(blank + 1, last_blank == std::string::npos ? std::string::npos : last_blank - blank - 1);
  const std::size_t dot = figure.find('.');
  std::int64_t whole = 0, part = 0;
  // The seconds are read as two whole numbers, so no locale plays a part. Exactly six places make
  // the second one microseconds: "12.034500" gives 12 and 34500, hence 12.0345.
  if (dot == std::string::npos || !parse_whole_number(figure.substr(0, dot), 9, whole) ||
      !parse_whole_number(figure.substr(dot + 1), 6, part) || figure.size() - dot - 1 != 6)
    return false;
  std::int64_t bytes = -1;
  if (last_blank != std::string::npos && !parse_whole_number(line.substr(last_blank + 1), 18, bytes)) return false;
  // The results are set only here, once the whole line has been accepted.
  role = line[0];
  id = static_cast<int>(number);
  seconds = static_cast<double>(whole) + static_cast<double>(part) * 1e-6;
  private_bytes = bytes;
  return true;
}

}  // namespace

std::string codec_cpu_line(char role, int id, double seconds, std::int64_t private_bytes) {
  char line[64];
  // Workers never set a locale: '.' is the decimal sign.
  int n = std::snprintf(line, sizeof line, "%c %d %.6f", role, id, seconds < 0 ? 0.0 : seconds);
  // snprintf returns the length it wanted, which can exceed the buffer; the test keeps the
  // subtraction below from wrapping around.
  if (private_bytes >= 0 && n > 0 && static_cast<std::size_t>(n) < sizeof line)
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %lld",
                       static_cast<long long>(private_bytes));
  return std::string(line) + "\n";
}

void send_codec_cpu(char role, int id, double seconds) {
  const char* named = std::getenv(codec_cpu_fd_variable);
  std::int64_t fd = -1;
  // Descriptors 0 to 2 are the standard streams, which must be neither written to nor closed here.
  if (named == nullptr || !parse_whole_number(named, 9, fd) || fd < 3) return;
  const std::string line = codec_cpu_line(role, id, seconds, private_memory_bytes());
  ssize_t written;
  do {
    written = write(static_cast<int>(fd), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  close(static_cast<int>(fd));
}

void parse_codec_cpu(const std::string& text, int files, worker_figures& told) {
  const auto count = static_cast<std::size_t>(files);
  told.encode_seconds.assign(count, -1);
  told.decode_seconds.assign(count, -1);
  told.encoder_private_bytes.assign(count, -1);
  told.decoder_private_bytes.assign(count, -1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a cut last line tells nothing
    char role = 0;
    int id = 0;
    double seconds = 0;
    std::int64_t bytes = -1;
    // The id has no sign, so only its upper end needs a test. A later line for the same role and
    // id replaces the earlier one, its -1 for missing bytes included.
    if (parse_line(text.substr(at, end - at), role, id, seconds, bytes) && id < files) {
      const auto i = static_cast<std::size_t>(id);
      (role == 'E' ? told.encode_seconds : told.decode_seconds)[i] = seconds;
      (role == 'E' ? told.encoder_private_bytes : told.decoder_private_bytes)[i] = bytes;
    }
    at = end + 1;
  }
}

}  // namespace korvane
