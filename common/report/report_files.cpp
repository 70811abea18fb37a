#include "report/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/name_escape.h"
#include "files/file_store.h"
#include "files/file_stream.h"

namespace korvane {

namespace {

// "cannot write report PATH: reason".
std::string report_failure_text(const std::string& path, const std::string& reason) {
  return "cannot write report " + escaped_name(path) + ": " + reason;
}

// Writes text as the file at path by a temporary file renamed over it.
// False with why "cannot write report PATH: reason" when it cannot.
bool write_whole(const std::string& path, const std::string& text, failure& why) {
  output_file file;
  if (create_output(path, file, why) &&
      write_piece(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), why) &&
      commit_output(file, why))
    return true;
  why.text = report_failure_text(path, why.text);
  return false;
}

// The first bytes of the regular file at path, read without waiting (the
// file may have been swapped for a FIFO since it was looked at); empty when
// it cannot be read.
std::string start_of(const std::string& path, std::size_t length) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string start(length, '\0');
  std::size_t got = 0;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    while (got < length) {
      const ssize_t n = read(fd, start.data() + got, length - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  close(fd);
  start.resize(got);
  return start;
}

// Why a report at path may not be written, or the empty text.
std::string report_refusal(const std::string& path, const std::string& other, const std::vector<std::string>& inputs,
                           const std::vector<std::string>& output_names, const std::vector<std::string>& outputs) {
  const std::string refused = "cannot write report " + escaped_name(path) + ": ";
  struct stat st {};
  const bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
  // One file: one name, one place once links are followed, or one inode.
  const auto is = [&path](const std::string& name) { return same_destination(path, name); };
  if (!other.empty() && is(other)) return refused + "--json and --csv name the same file";
  for (const std::string& input : inputs)
    if (is(input)) return refused + "it would overwrite the input " + escaped_name(input);
  for (std::size_t p = 0; p < output_names.size(); ++p)
    if (!output_names[p].empty() && is(output_names[p]))
      return refused + "it would overwrite the output " + escaped_name(outputs[p]);
  if (!exists || S_ISDIR(st.st_mode)) return std::string();
  if (!S_ISREG(st.st_mode)) return refused + "not a regular file";
  if (st.st_size > 0 && !report_start(start_of(path, report_start_bytes)))
    return refused + "it exists and is not a report";
  return std::string();
}

}  // namespace

bool check_reports(const std::string& json_path, const std::string& csv_path, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs, const pair_check_options& options, failure& why) {
  std::vector<std::string> names;
  for (const std::string& output : outputs) names.push_back(output_name_of(output, options.keep_paths));
  std::string refusal;
  if (!json_path.empty()) refusal = report_refusal(json_path, csv_path, inputs, names, outputs);
  if (refusal.empty() && !csv_path.empty()) refusal = report_refusal(csv_path, json_path, inputs, names, outputs);
  if (refusal.empty()) return true;
  why = {0, refusal};
  return false;
}

bool open_reports(report_files& files, const std::string& json_path, const std::string& csv_path, failure& why) {
  files.json_path = json_path;
  files.csv_path = csv_path;
  for (const std::string& path : {json_path, csv_path}) {
    if (path.empty()) continue;
    output_file trial;
    if (!create_output(path, trial, why)) {
      why.text = report_failure_text(path, why.text);
      return false;
    }
  }
  return true;
}

bool take_reports(report_files& files, const command_line& line, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& outputs, failure& why) {
  return check_reports(line.json_path, line.csv_path, inputs, outputs, pair_check_options{line.keep_paths}, why) &&
         open_reports(files, line.json_path, line.csv_path, why);
}

bool write_reports(const report_files& files, const run_report& report, failure& why) {
  bool written = true;
  if (!files.json_path.empty() && !write_whole(files.json_path, report_json(report), why)) written = false;
  failure csv_why;
  if (!files.csv_path.empty() && !write_whole(files.csv_path, report_csv(report), csv_why)) {
    // The first failure is the one told.
    if (written) why = csv_why;
    written = false;
  }
  return written;
}

}  // namespace korvane
