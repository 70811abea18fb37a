// One report for both programs: a file's line in the run's report from its
// record, the reason of a failed file that has none of its own as the run's
// end tells it, and the pairs whose records memory never let be made.
#include "run/run_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvane;

namespace {

// Paths alternate input and output, two for each file. The other fields keep their defaults until
// a test sets one.
command_line line_of(const std::vector<std::string>& paths) {
  command_line line;
  line.paths = paths;
  return line;
}

// The order the rows pin down: the file's own reason, then memory, whether the file's or the
// run's, then the run's unfinished text, and "not finished" when that is empty too.
TEST(make_run_report, a_failed_file_without_a_reason_has_the_one_its_runs_end_gives) {
  const struct {
    const char* what;
    std::string reason;  // the file's own
    bool memory_failed;  // memory ran out for the file
    bool memory_stop;    // memory ended the run
    const char* unfinished;
    std::string expected;
  } cases[] = {
      {"its own first", "cannot read input a.raw: gone", true, true, "stopped", "cannot read input a.raw: gone"},
      {"the file's memory", "", true, false, "stopped", "korvane: out of memory"},
      {"the run's memory", "", false, true, "stopped", "korvane: out of memory"},
      {"the run's stop", "", false, false, "stopped", "stopped"},
      {"nothing told", "", false, false, "", "not finished"},
  };
  const command_line line = line_of({"a.raw", "a.out"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the last two rows the record stays as it was made, and that alone must count as failed.
    run_file file = make_run_file("a.raw", "a.out", line);
    file.reason = c.reason;
    file.memory_failed = c.memory_failed;
    const run_end end{"korvane", "default", 1, 0, 40000, c.memory_stop, c.unfinished};
    const run_report report = make_run_report(run_start(), line, end, {&file});
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_TRUE(report.files[0].failed);
    EXPECT_EQ(report.files[0].reason, c.expected);
  }
}

// Two pairs but one record: the report takes its number of files from the paths, 4 / 2 = 2, and
// fills in the second from the command line.
TEST(make_run_report, pairs_without_records_fail_with_the_runs_line_named_from_the_command_line) {
  command_line line = line_of({"a.raw", "dir/a.wav", "b.flac", "b.out"});
  // Set before the record is made from line. It decides the output format of both files, so a.wav
  // is reported as flac.
  line.to = "flac";
  run_file first = make_run_file("a.raw", "dir/a.wav", line);
  first.size = 48000;
  first.input_bytes = 192000;
  first.shape = raw_shape(192000);
  first.figures.size = 48000;
  first.figures.frames_done = 17;
  // Seconds and microseconds: 2.5 - 1.0 gives the 1.5 total seconds expected below.
  first.figures.start_time = {1, 0};
  first.figures.end_time = {2, 500000};
  const run_end end{"lintvale", "sequential", 1, 0, 0, false, "not run: the run ended at a codec failure"};
  const run_report report = make_run_report(run_start(), line, end, {&first});
  // rfind from position 0 tests for a prefix; the space means that more follows the name.
  EXPECT_EQ(report.program.rfind("lintvale ", 0), 0u);
  EXPECT_EQ(report.mode, "sequential");
  ASSERT_EQ(report.files.size(), 2u);
  const file_report& done = report.files[0];
  EXPECT_FALSE(done.failed);
  EXPECT_EQ(done.output, "a.wav") << "written in the working directory";
  EXPECT_EQ(done.output_format, "flac");
  EXPECT_EQ(done.bytes, 192000);
  EXPECT_EQ(done.input_format, "raw");
  EXPECT_DOUBLE_EQ(done.total_seconds, 1.5);
  const file_report& unmade = report.files[1];
  EXPECT_EQ(unmade.input, "b.flac");
  EXPECT_EQ(unmade.output, "b.out");
  EXPECT_TRUE(unmade.failed);
  // A missing record itself means memory ran out, so this reason wins although memory_stop is
  // false and the run has an unfinished text.
  EXPECT_EQ(unmade.reason, "lintvale: out of memory");
  EXPECT_EQ(unmade.output_format, "flac");
  EXPECT_EQ(unmade.input_format, "") << "nothing is known of an input never opened";
  EXPECT_EQ(unmade.sample_rate, 0);
  // Negative marks a time as unknown, since 0 could be a measured one.
  EXPECT_LT(unmade.encode_cpu_seconds, 0) << "not known";
}

}  // namespace
