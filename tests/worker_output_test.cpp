// What a worker prints reaches the user through korvane, on a real
// terminal: a decoder worker that talks mid-run (support/faulty_mirrel.cpp)
// while the display is live, on a pseudo-terminal that takes every byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

struct worker_output_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

// The line lands above the display as korvane's own lines do: where the
// last block was erased, never between a block and its erase sequences
// (the next block would erase the line and leave a stale copy of itself).
TEST_F(worker_output_test, a_worker_line_mid_run_lands_whole_above_the_display) {
  temp_dir dir;
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  std::filesystem::copy_file(TESSICK_BIN, dir / "tessick");
  std::filesystem::copy_file(FAULTY_MIRREL_BIN, dir / "mirrel");
  constexpr int frames = 2000;
  write_file(dir / "a.raw", make_sample_audio(frames * 11520, 91));
  temp_dir baseline;
  const run_result b =
      run_program({LINTVALE_BIN, {dir / "a.raw", "a.out"}, baseline.path, "lintvale", {}}, run_timeout_ms);
  ASSERT_EQ(b.status, 0) << b.err;
  const run_result r = run_program(
      {SLOW_TERMINAL_BIN,
       // Failure lines go to standard error: on a terminal both streams are the one device.
       {"10000000", dir / "terminal", "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", dir / "korvane", "a.raw", "a.out"},
       dir.path,
       "slow_terminal",
       {"FAULTY_MIRREL_TALK_AT=" + std::to_string(frames / 2)}},
      run_timeout_ms);
  ASSERT_TRUE(r.exited);
  const auto drawn = read_file(dir / "terminal");
  const std::string out(drawn.begin(), drawn.end());
  EXPECT_EQ(r.status, 0) << r.err << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_TRUE(read_file(dir / "a.out") == read_file(baseline / "a.out"));
  const std::string line = "faulty mirrel 0: talking at frame " + std::to_string(frames / 2) + "\n";
  const auto at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out.substr(0, 3000);
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "told twice";
  ASSERT_NE(out.rfind("%", at), std::string::npos) << "the display was not live yet: the case proves nothing";
  const std::string erased = "\x1b[2K";
  EXPECT_TRUE(at >= erased.size() && out.compare(at - erased.size(), erased.size(), erased) == 0)
      << "the line follows a block that was not erased:\n"
      << out.substr(at > 300 ? at - 300 : 0, 300 + line.size());
}

}  // namespace
