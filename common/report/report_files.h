// The report files of --json FILE and --csv FILE: checked against the run's
// pairs and tried before anything runs, so that a report that may not or
// cannot be written is told before any work, and written whole at the end
// (run_report.h has their shapes). Nothing here prints.
#pragma once

#include <string>
#include <vector>

#include "base/failure.h"
#include "cli/command_line.h"
#include "files/pair_check.h"
#include "report/run_report.h"

namespace korvane {

// Whether the run's report files (json_path, csv_path: empty when not asked
// for) may be written: true, or false with why.text the line that refuses
// them (why.code 0). A report is refused, before anything runs, when
//  - both options name one file (by name, by where links lead, or device
//    and inode): "cannot write report R: --json and --csv name the same file";
//  - it is one of the run's inputs (by where links lead, or device and
//    inode): "cannot write report R: it would overwrite the input IN";
//  - it is where one of the run's outputs is created (as check_pairs tells
//    it): "cannot write report R: it would overwrite the output OUT";
//  - it exists and is neither a regular file nor a directory (a FIFO would
//    hold the run up; a directory is left to the write, which names it):
//    "cannot write report R: not a regular file";
//  - it is a file that is neither empty nor one of these programs' reports
//    (report_start), so a forgotten report name does not destroy the input
//    after it: "cannot write report R: it exists and is not a report".
// R, IN and OUT are the arguments as given, control characters escaped.
[[nodiscard]] bool check_reports(const std::string& json_path, const std::string& csv_path,
                                 const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                 const pair_check_options& options, failure& why);

// The report files a run was asked for.
struct report_files {
  std::string json_path;  // --json FILE, or empty
  std::string csv_path;   // --csv FILE, or empty
};

// Takes the paths and tries each one's temporary file (made and removed
// again), so that a report that cannot be written is told before any work.
// False, with why one line ("cannot write report PATH: reason"), when one
// cannot be made. The paths are to have passed check_reports.
[[nodiscard]] bool open_reports(report_files& files, const std::string& json_path, const std::string& csv_path,
                                failure& why);

// The reports line asks for, checked against the run's pairs (check_reports)
// and tried (open_reports), before any work. False, with why the line that
// refuses one, when one may not or cannot be written.
[[nodiscard]] bool take_reports(report_files& files, const command_line& line, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs, failure& why);

// Writes each report asked for into a temporary file beside it and renames
// that over its path, so that an earlier report stays as it was until the
// new one is whole. False, with why one line, when a write fails (its
// temporary file is removed; the other report is still written).
[[nodiscard]] bool write_reports(const report_files& files, const run_report& report, failure& why);

}  // namespace korvane
