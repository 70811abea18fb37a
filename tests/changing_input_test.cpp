// An input that changes while it is read fails only its own file, with one
// line naming the input and what happened, in both programs as a user runs
// them; the other files go through and no output of it is left.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

// True once the temporary output of output in dir holds some bytes: the
// run is reading its input; false when the run ends first.
bool wait_for_partial_output(child_process& run, const std::string& dir, const std::string& output) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
  while (std::chrono::steady_clock::now() < deadline && !has_ended(run)) {
    if (DIR* d = opendir(dir.c_str())) {
      bool partial = false;
      while (const dirent* e = readdir(d)) {
        struct stat st {};
        const std::string name = e->d_name;
        if (name.rfind("." + output + ".", 0) == 0 && stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
          partial = true;
      }
      closedir(d);
      if (partial) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!has_ended(run))
    ADD_FAILURE() << "timeout: waited " << run_timeout_ms / 1000 << " s for a partial output of " << output;
  return false;
}

// Lines of text that hold part.
int lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    if (text.substr(at, next - at).find(part) != std::string::npos) ++count;
  return count;
}

}  // namespace

TEST(changing_input, an_input_cut_short_mid_run_fails_only_its_own_file_with_one_line) {
  const struct {
    const char* name;    // argument 0
    const char* binary;  // path
  } programs[] = {{"korvane", KORVANE_BIN}, {"lintvale", LINTVALE_BIN}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    temp_dir dir;
    write_file(dir / "small.raw", make_sample_audio(5 * 11520 + 100, 201));
    write_file(dir / "long.raw", {});
    ASSERT_EQ(truncate((dir / "long.raw").c_str(), 400000000), 0);
    const run_result alone = run_program({LINTVALE_BIN, {"small.raw", "alone.out"}, dir.path, "lintvale", {}});
    ASSERT_EQ(alone.status, 0);
    // lintvale takes its files in turn: the long one first, so that it is cut in mid-run.
    child_process run = start_program(
        {program.binary, {"long.raw", "long.out", "small.raw", "small.out"}, dir.path, program.name, {}}, dir,
        "run");
    ASSERT_TRUE(wait_for_partial_output(run, dir.path, "long.out")) << "the run ended before its middle";
    ASSERT_EQ(truncate((dir / "long.raw").c_str(), 100000), 0);
    const run_result& r = wait_for(run, run_timeout_ms);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string& lines = r.err;  // both programs' failure lines
    EXPECT_NE(lines.find("cannot read input long.raw: it shrank from 400000000 to 100000 bytes during the run\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines_with(lines, "long.raw:"), 1) << lines;
    EXPECT_FALSE(file_exists(dir / "long.out"));
    EXPECT_TRUE(read_file(dir / "small.out") == read_file(dir / "alone.out"));
  }
}
