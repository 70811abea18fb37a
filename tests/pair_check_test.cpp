// The checks on a run's pairs, on real files in a temporary working directory.
#include "pair_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "process.h"

namespace {

// Runs the checks with dir as the working directory, as the programs do.
std::vector<std::string> check_in(const temp_dir& dir, const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  auto refusals = check_pairs(inputs, outputs);
  std::filesystem::current_path(before);
  return refusals;
}

TEST(check_pairs, refuses_only_what_would_destroy_a_file_or_wait) {
  temp_dir dir;
  write_file(dir / "a.raw", {1, 2, 3});
  write_file(dir / "b.raw", {4, 5});
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_hard_link(dir / "a.raw", dir / "hard.raw");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    const char* what;
    std::vector<std::string> inputs, outputs;
    std::vector<std::string> refusals;
  } cases[] = {
      {"fresh outputs", {"a.raw", "b.raw"}, {"x/a.out", "b.out"}, {"", ""}},
      {"an existing output that is no input is overwritten", {"a.raw"}, {"b.raw"}, {""}},
      {"a hard link to an input", {"a.raw"}, {"elsewhere/hard.raw"},
       {"cannot write output elsewhere/hard.raw: it would overwrite the input a.raw"}},
      {"the input named by another path", {"sub/../a.raw"}, {"a.raw"},
       {"cannot write output a.raw: it would overwrite the input sub/../a.raw"}},
      {"the second of two same names only", {"a.raw", "b.raw", "a.raw"}, {"p/o", "q/o", "r/o"},
       {"", "cannot write output q/o: it would overwrite the output p/o",
        "cannot write output r/o: it would overwrite the output p/o"}},
      {"missing inputs, directories and empty names are left to the load and the write",
       {"missing.raw", "sub", "a.raw"}, {"m.out", "s.out", "out/"}, {"", "", ""}},
      {"a FIFO input, a FIFO output", {"fifo", "a.raw"}, {"f.out", "x/fifo"},
       {"cannot read input fifo: not a regular file", "cannot write output x/fifo: not a regular file"}},
      {"a directory where the output goes is left to the write", {"a.raw"}, {"x/sub"}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_in(dir, c.inputs, c.outputs), c.refusals);
  }
}

}  // namespace
