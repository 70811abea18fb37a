// The time figures as both programs report them, on the display and in the
// run report: what they are measured on (a step of the wall clock in the
// middle of a run moves none of them) and how they relate to each other
// (without -p E + D = T; with it E and D are each at most T and together at
// least T; lintvale's own E + D at most T). Only relations between reported
// figures are checked, never how long anything took.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "sample_audio.h"
#include "summary_line.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's
// No figure of a run can pass the time the test waits for it: anything
// larger, or below zero, came from a clock that was stepped.
const double largest_figure = run_timeout_ms / 1000.0;
constexpr int frame_bytes = 11520;

struct time_stamp_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

// A file's figures: from a report's line, or from a display line (total -1
// when the line has none).
struct figures_seen {
  double encode = 0, decode = 0, total = -1;
  std::string where;  // the text they were read from, for the message
};

std::vector<figures_seen> display_figures(const std::string& out) {
  static const std::regex line("E: (-?[0-9.]+)s D: (-?[0-9.]+)s( T: (-?[0-9.]+)s)?");
  std::vector<figures_seen> seen;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    seen.push_back({std::stod(m[1]), std::stod(m[2]), m[3].matched ? std::stod(m[4]) : -1, m[0]});
  }
  return seen;
}

std::vector<figures_seen> report_figures(const std::string& json) {
  static const std::regex line(
      "\"encode_seconds\": (-?[0-9.]+), \"decode_seconds\": (-?[0-9.]+), \"total_seconds\": (-?[0-9.]+)");
  std::vector<figures_seen> seen;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    seen.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), m[0]});
  }
  return seen;
}

double wall_seconds(const std::string& json) {
  static const std::regex line("\"wall_seconds\": (-?[0-9.]+),");
  std::smatch m;
  return std::regex_search(json, m, line) ? std::stod(m[1]) : -1;
}

std::string text_of(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Inputs of the given lengths in dir, each sent to NAME.out, after options.
std::vector<std::string> write_pairs(const temp_dir& dir, const std::vector<std::size_t>& lengths,
                                     std::vector<std::string> options) {
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string name = "in" + std::to_string(i) + ".raw";
    write_file(dir / name, make_sample_audio(lengths[i], static_cast<std::uint32_t>(300 + i)));
    options.push_back(name);
    options.push_back(name + ".out");
  }
  return options;
}

std::string preload_of(const char* library) {
  const std::string runtime = SANITIZER_RUNTIME_LIB;
  return runtime.empty() ? library : runtime + ":" + library;
}

bool sane(double seconds) { return seconds >= 0 && seconds <= largest_figure; }

// The first of figures that a stepped clock moved, with how many more; empty when none.
std::string first_stepped(const std::vector<figures_seen>& figures) {
  std::string first;
  int count = 0;
  for (const figures_seen& f : figures) {
    if (sane(f.encode) && sane(f.decode) && (f.total == -1 || sane(f.total))) continue;
    if (count++ == 0) first = f.where;
  }
  return count == 0 ? "" : first + " (and " + std::to_string(count - 1) + " more)";
}

// The wall clock stepped an hour forward, or back, after the first 20 of
// its readings (support/step_clock.cpp), in the middle of a run of each
// mode: no figure on the display, in the summary or in the report is
// negative or an hour long, and every file is done.
TEST_F(time_stamp_test, a_step_of_the_wall_clock_moves_no_figure) {
  const struct {
    const char* program;
    const char* binary;
    std::vector<std::string> options;
  } runs[] = {
      {"korvane", KORVANE_BIN, {}},
      {"korvane", KORVANE_BIN, {"-p"}},
      {"lintvale", LINTVALE_BIN, {}},
  };
  const std::vector<std::size_t> lengths = {40 * frame_bytes + 7, 25 * frame_bytes, 10 * frame_bytes + 3, 1};
  for (const auto& run : runs) {
    for (const int step : {3600, -3600}) {
      SCOPED_TRACE(std::string(run.program) + (run.options.empty() ? "" : " -p") + ", the clock stepped by " +
                   std::to_string(step) + " s");
      temp_dir dir;
      std::vector<std::string> options = run.options;
      options.insert(options.end(), {"--json", "r.json"});
      const std::vector<std::string> args = write_pairs(dir, lengths, options);
      const run_result r =
          run_program({run.binary,
                       args,
                       dir.path,
                       run.program,
                       {"LD_PRELOAD=" + preload_of(STEP_CLOCK_LIB), "STEP_CLOCK_SECONDS=" + std::to_string(step)}},
                      run_timeout_ms);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string summary;
      const std::string display = without_summary(r.out, summary);
      ASSERT_FALSE(summary.empty()) << r.out;
      const std::vector<figures_seen> shown = display_figures(display);
      EXPECT_FALSE(shown.empty()) << display;
      EXPECT_EQ(first_stepped(shown), "") << "on the display";
      const std::string json = text_of(dir / "r.json");
      const std::vector<figures_seen> reported = report_figures(json);
      EXPECT_EQ(reported.size(), lengths.size()) << json;
      EXPECT_EQ(first_stepped(reported), "") << "in the report";
      EXPECT_TRUE(sane(wall_seconds(json))) << json;
      EXPECT_EQ(json.find("\"failed\""), std::string::npos) << json;
    }
  }
}

// How a file's figures relate, in each mode, over 128 files at once (a
// relay with many files to handle between one reply of a file and its
// next): checked on the report's figures (microseconds, from 32-bit
// floats) and on the display's last block (milliseconds), each within its
// rounding only.
TEST_F(time_stamp_test, the_figures_relate_as_documented_in_each_mode) {
  enum class relation { sum_is_total, stages_overlap, sum_within_total };
  const struct {
    const char* program;
    const char* binary;
    std::vector<std::string> options;
    relation holds;
  } runs[] = {
      {"korvane", KORVANE_BIN, {}, relation::sum_is_total},
      {"korvane", KORVANE_BIN, {"-p"}, relation::stages_overlap},
      {"lintvale", LINTVALE_BIN, {}, relation::sum_within_total},
  };
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < 128; ++i) lengths.push_back(i % 7 == 0 ? 1 : (i % 6) * frame_bytes + (i % 5) * 2 + 2);
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.program) + (run.options.empty() ? "" : " -p"));
    temp_dir dir;
    std::vector<std::string> options = run.options;
    options.insert(options.end(), {"--json", "r.json"});
    const std::vector<std::string> args = write_pairs(dir, lengths, options);
    const run_result r = run_program({run.binary, args, dir.path, run.program, {}}, run_timeout_ms);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = text_of(dir / "r.json");
    const std::vector<figures_seen> reported = report_figures(json);
    ASSERT_EQ(reported.size(), lengths.size()) << json;
    std::string summary;
    const std::vector<figures_seen> shown = display_figures(without_summary(r.out, summary));
    ASSERT_GE(shown.size(), lengths.size()) << r.out;
    // The last block; lintvale's totals there add up over the run, so only
    // korvane's own figures are held to a relation on the display.
    const std::vector<figures_seen> last_block(shown.end() - static_cast<std::ptrdiff_t>(lengths.size()), shown.end());
    struct source {
      const std::vector<figures_seen>* figures;
      double rounding;  // how far apart the relation's two sides may be from rounding alone
      double relative;  // and in proportion to the total, from the 32-bit floats
    };
    std::vector<source> sources = {{&reported, 2e-6, 2e-7}};
    if (run.holds != relation::sum_within_total) sources.push_back({&last_block, 1.6e-3, 2e-7});
    for (const source& from : sources) {
      int broken = 0;
      std::string first;
      for (const figures_seen& f : *from.figures) {
        const double slack = from.rounding + from.relative * f.total;
        const double sum = f.encode + f.decode;
        bool holds = f.total >= 0;
        switch (run.holds) {
          case relation::sum_is_total:
            holds = holds && std::fabs(sum - f.total) <= slack;
            break;
          case relation::stages_overlap:
            holds = holds && f.encode <= f.total + slack && f.decode <= f.total + slack && sum >= f.total - slack;
            break;
          case relation::sum_within_total:
            holds = holds && sum <= f.total + slack;
            break;
        }
        if (!holds && broken++ == 0) first = f.where;
      }
      EXPECT_EQ(broken, 0) << (from.figures == &reported ? "in the report" : "on the display") << ", first " << first;
    }
  }
}

}  // namespace
