/*
 * Turns the input and output pairs of a command line into run_file records, and the records, once
 * run, into the run's report. Each step splits line.paths anew with split_pairs, so index i stands
 * for the same pair in the files, the checks and the report, and the files handed to
 * make_run_report must keep that order. What an input's open and its coding find out starts at its
 * defaults here and is read back only when the report is made.
 */
#include "run/run_file.h"

#include <opus/opus.h>

#include "base/monotonic_clock.h"
#include "cli/program_info.h"
#include "files/file_store.h"
#include "process/machine_info.h"
#include "process/resource_usage.h"
#include "process/usable_processors.h"

namespace korvane {

run_file make_run_file(const std::string& input, const std::string& output, const command_line& line) {
  run_file file;
  file.input_arg = input;
  file.output_arg = output;
  file.name = display_name(input);
  file.output_name = output_name_of(output, line.keep_paths);
  output_format forced = output_format::raw;
  // A format that --to names wins over the output name's extension; forced is read only when the
  // parse succeeds, so its starting value never decides.
  file.format = parse_output_format(line.to, forced) ? forced : output_format_for_name(output);
  file.take_raw = line.raw;
  file.align = line.align;
  file.codec = line.codec;
  return file;
}

std::vector<run_file> make_run_files(const command_line& line) {
  std::vector<std::string> inputs, outputs;
  split_pairs(line.paths, inputs, outputs);
  std::vector<run_file> files;
  for (std::size_t i = 0; i < inputs.size(); ++i) files.push_back(make_run_file(inputs[i], outputs[i], line));
  return files;
}

pair_check_options pair_checks_of(const command_line& line) {
  output_format forced = output_format::raw;
  // Only whether --to parses counts here; the format it names is dropped.
  return {line.keep_paths, parse_output_format(line.to, forced)};
}

std::vector<std::string> check_run_pairs(const std::string& program, const command_line& line, std::string& moved) {
  std::vector<std::string> inputs, outputs;
  split_pairs(line.paths, inputs, outputs);
  const pair_check_options checks = pair_checks_of(line);
  std::vector<std::string> refused = check_pairs(inputs, outputs, checks);
  moved = line.quiet ? std::string() : moved_output_line(program, outputs, refused, checks);
  return refused;
}

audio_output_plan output_plan(const run_file& file, const std::string& program, std::size_t piece_bytes) {
  audio_output_plan plan;
  plan.shape = file.shape;
  plan.format = file.format;
  plan.align = file.align;
  plan.message_name = file.output_arg;
  plan.program = program + " " + program_version();
  plan.libopus = opus_get_version_string();
  plan.piece_bytes = piece_bytes;
  return plan;
}

bool take_run_reports(const command_line& line, const run_start& start, run_reports& reports, failure& why) {
  std::vector<std::string> inputs, outputs;
  split_pairs(line.paths, inputs, outputs);
  if (!take_reports(reports.files, line, inputs, outputs, why)) return false;
  // Reached only once take_reports has accepted the reports, so a refusal leaves nothing held
  // back. The size goes by the pairs, not by files made, because make_run_report writes an entry
  // for each pair.
  hold_back_memory(reports.reserve,
                   report_reserve_bytes(static_cast<int>(inputs.size()), command_line_bytes(start.arguments)));
  return true;
}

namespace {

// File's line of the report; its reason, when it failed without one of its
// own, as end tells.
file_report report_of(const run_file& file, const run_end& end) {
  // The file's own reason comes first, then the out of memory line, then end.unfinished. With
  // end.memory_stop set, a file without a reason gets "korvane: out of memory" even where its own
  // memory_failed is false.
  const std::string reason = !file.reason.empty()                    ? file.reason
                             : file.memory_failed || end.memory_stop ? std::string(end.program) + ": out of memory"
                                                                     : std::string(end.unfinished);
  file_report f = report_file(file.input_arg, file.output_name, file.figures, reason);
  // Nothing of an input is known that was not opened.
  const bool opened = file.size > 0;
  set_audio_columns(f, opened, file.input_bytes, opened ? file.shape : audio_shape(), file.format);
  f.encode_cpu_seconds = file.encode_cpu_seconds;
  f.decode_cpu_seconds = file.decode_cpu_seconds;
  f.warnings = file.warnings;
  return f;
}

}  // namespace

run_report make_run_report(const run_start& start, const command_line& line, const run_end& end,
                           const std::vector<const run_file*>& files) {
  run_report report;
  report.program = std::string(end.program) + " " + program_version();
  report.libopus = opus_get_version_string();
  report.mode = end.mode;
  report.cores = usable_processors();
  report.wall_seconds = monotonic_seconds() - start.monotonic;
  report.started_at = utc_time_text(start.wall);
  report.arguments = start.arguments;
  report.exit_status = end.exit_status;
  report.settings = line.codec;
  // Every child is reaped by now: their time is in RUSAGE_CHILDREN.
  report.usage = read_resource_usage(end.children_bytes);
  report.machine = read_machine();
  report.port_base = end.port_base;
  std::vector<std::string> inputs, outputs;
  split_pairs(line.paths, inputs, outputs);
  // Runs over the pairs, not over files, so a short files still gives a full report: with 5 pairs
  // and 3 files, indices 0 to 2 come from files, 3 and 4 from records made on the spot.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i < files.size()) {
      report.files.push_back(report_of(*files[i], end));
      continue;
    }
    run_file unmade = make_run_file(inputs[i], outputs[i], line);
    // Makes report_of pick the out of memory line whatever end.memory_stop says; size stays 0, so
    // the input counts as not opened.
    unmade.memory_failed = true;
    report.files.push_back(report_of(unmade, end));
  }
  return report;
}

}  // namespace korvane
