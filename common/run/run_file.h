// One file of a run as both programs keep it, from its pair on the command
// line to its line in the report: its names and format, how it is coded,
// what its input's open found, its figures, what its codec calls took, why
// it failed and what was amiss with its input; and the run's report made
// from the files. A field a file gains, and the report's column of it, is
// added once for both programs: here, and in the report's shapes
// (run_report.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "cli/command_line.h"
#include "codec/audio_shape.h"
#include "codec/codec_options.h"
#include "files/output_format.h"
#include "files/pair_check.h"
#include "process/out_of_memory.h"
#include "report/report_files.h"
#include "report/run_report.h"
#include "run/run_start.h"
#include "terminal/file_figures.h"

namespace korvane {

struct run_file {
  // From its pair and the command line, before anything runs (make_run_file).
  std::string input_arg;                      // its input argument as given, for messages and the report
  std::string output_arg;                     // its output argument as given, for messages
  std::string name;                           // its input's last component, control characters escaped: the display's
                                              // and the messages' name
  std::string output_name;                    // the file made: the output's last component in the working
                                              // directory (the path as given with --keep-paths)
  output_format format = output_format::raw;  // what its output is written as (its name's extension or --to)
  bool take_raw = false;                      // --raw: its input is raw PCM whatever its start looks like
  bool align = false;                         // --align: a raw output aligned with its input too
  codec_options codec;                        // the run's codec settings, its input coded with them
  // From its input's open.
  std::int64_t size = 0;              // its input's length as the display counts it (display_bytes); 0 while it is
                                      // not opened, and when it could not be
  std::int64_t input_bytes = 0;       // its input file's bytes when it was opened
  audio_shape shape;                  // what its audio is and how it is coded (once opened)
  std::vector<std::string> warnings;  // what its open found amiss though it is coded (audio_input.h), in order
  // From its run.
  file_figures figures;            // its own figures as its run left them, from its own start
  double encode_cpu_seconds = -1;  // CPU seconds its encoder's codec calls took; below 0: not known
  double decode_cpu_seconds = -1;  // likewise its decoder's
  std::string reason;              // the first line that told of its failure (no line break); empty: none
  bool memory_failed = false;      // memory ran out for it: failed, the run's line ("PROGRAM: out of memory") is its
                                   // reason unless it has one
};

// The file of the pair (input, output) as line asks for it: its names,
// format and settings; nothing opened, no figures, no reason.
run_file make_run_file(const std::string& input, const std::string& output, const command_line& line);

// The files of line's pairs, in order (make_run_file).
std::vector<run_file> make_run_files(const command_line& line);

// The pair checks line asks for: --keep-paths, and whether --to gives every
// output's format.
pair_check_options pair_checks_of(const command_line& line);

// The refusals of line's pairs (check_pairs by its options), one a pair,
// and in moved the line that tells where outputs named in a directory are
// written (moved_output_line), empty with -q or when none is.
std::vector<std::string> check_run_pairs(const std::string& program, const command_line& line, std::string& moved);

// The output of file (its input opened) as program ("korvane", "lintvale")
// writes it: its format, aligned as asked, tagged with the program's version
// and libopus's, a raw output written piece_bytes at a time.
audio_output_plan output_plan(const run_file& file, const std::string& program, std::size_t piece_bytes);

// The reports a run writes at its end.
struct run_reports {
  report_files files;      // where they go (report_files.h)
  memory_reserve reserve;  // memory held back for making them, however short of it the run comes to be
};

// The reports line asks for, checked against its pairs and tried
// (take_reports), and their memory held back (report_reserve_bytes,
// out_of_memory.h). False, with why the line that refuses one, when one may
// not or cannot be written; nothing is held back then.
[[nodiscard]] bool take_run_reports(const command_line& line, const run_start& start, run_reports& reports,
                                    failure& why);

// What a run's report tells of the run itself, beside its start and its
// options.
struct run_end {
  const char* program = "";         // "korvane", "lintvale"
  const char* mode = "";            // "default", "pipeline" (korvane) or "sequential" (lintvale)
  int exit_status = 0;              // the status the program exits with
  std::int64_t children_bytes = 0;  // what its children add to its peak memory (korvane's workers' private
                                    // memory, resource_usage.h); 0: none
  int port_base = 0;                // korvane: the base of its ports; 0: none (lintvale)
  bool memory_stop = false;         // memory ended the run: a failed file without a reason of its own has the
                                    // run's line
  const char* unfinished = "";      // otherwise the reason of a failed file that has none ("stopped", ...); empty:
                                    // "not finished" (report_file)
};

// The run's report: the run as start, line and end tell it (its settings,
// usage and machine read now), then each pair of line, in order, as the
// file of the same index in files tells it. Files may be fewer than the
// pairs (memory ran out before the others were made): each of the others is
// failed with the run's line.
run_report make_run_report(const run_start& start, const command_line& line, const run_end& end,
                           const std::vector<const run_file*>& files);

}  // namespace korvane
