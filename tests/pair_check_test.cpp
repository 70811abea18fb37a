// The checks on a run's pairs, on real files in a temporary working directory.
#include "files/pair_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "process.h"

using namespace korvane;

namespace {

// Runs the checks with dir as the working directory, as the programs do.
std::vector<std::string> check_in(const temp_dir& dir, const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs,
                                  const pair_check_options& options = pair_check_options{}) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  auto refusals = check_pairs(inputs, outputs, options);
  std::filesystem::current_path(before);
  return refusals;
}

// Each case expects one string per pair, in order, where an empty one lets the pair through. An
// output's directory part does not count: elsewhere/hard.raw stands for hard.raw in the working
// directory, and p/o, q/o and r/o all stand for o.
TEST(check_pairs, refuses_only_what_would_destroy_a_file_or_wait) {
  temp_dir dir;
  write_file(dir / "a.raw", {1, 2, 3});
  write_file(dir / "b.raw", {4, 5});
  std::filesystem::create_directories(dir / "sub");
  // A second name for the same file, so comparing names alone would not show that writing it
  // destroys a.raw.
  std::filesystem::create_hard_link(dir / "a.raw", dir / "hard.raw");
  // Opening a FIFO can block until its other end is opened, hence the refusal on either side of a
  // pair.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    const char* what;
    std::vector<std::string> inputs, outputs;
    std::vector<std::string> refusals;
  } cases[] = {
      {"fresh outputs", {"a.raw", "b.raw"}, {"x/a.out", "b.out"}, {"", ""}},
      {"an existing output that is no input is overwritten", {"a.raw"}, {"b.raw"}, {""}},
      {"a hard link to an input",
       {"a.raw"},
       {"elsewhere/hard.raw"},
       {"cannot write output elsewhere/hard.raw: it would overwrite the input a.raw"}},
      {"the input named by another path",
       {"sub/../a.raw"},
       {"a.raw"},
       {"cannot write output a.raw: it would overwrite the input sub/../a.raw"}},
      {"the second of two same names only",
       {"a.raw", "b.raw", "a.raw"},
       {"p/o", "q/o", "r/o"},
       {"", "cannot write output q/o: it would overwrite the output p/o",
        "cannot write output r/o: it would overwrite the output p/o"}},
      {"missing inputs, directories and empty names are left to the load and the write",
       {"missing.raw", "sub", "a.raw"},
       {"m.out", "s.out", "out/"},
       {"", "", ""}},
      {"a FIFO input, a FIFO output",
       {"fifo", "a.raw"},
       {"f.out", "x/fifo"},
       {"cannot read input fifo: not a regular file", "cannot write output x/fifo: not a regular file"}},
      {"a directory where the output goes is left to the write", {"a.raw"}, {"x/sub"}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_in(dir, c.inputs, c.outputs), c.refusals);
  }
}

// An output named as an audio format that is not written (it would be raw
// PCM under that name) is refused, with the formats that are and --to raw;
// with --to its name does not matter.
TEST(check_pairs, refuses_an_output_named_as_a_format_not_written_unless_to_gives_the_format) {
  temp_dir dir;
  write_file(dir / "a.raw", {1, 2, 3});
  const std::string why =
      " is not a format written here (.wav, .flac, .opus, .ogg or raw PCM; --to raw writes raw "
      "PCM under any name)";
  const std::vector<std::string> inputs = {"a.raw", "a.raw", "a.raw", "a.raw"};
  const std::vector<std::string> outputs = {"o9.mp3", "sub/o.M4A", "o.wav", "o.raw"};
  EXPECT_EQ(check_in(dir, inputs, outputs),
            (std::vector<std::string>{"cannot write output o9.mp3: .mp3" + why,
                                      "cannot write output sub/o.M4A: .M4A" + why, "", ""}));
  EXPECT_EQ(check_in(dir, inputs, outputs, pair_check_options{false, true}), std::vector<std::string>(4));
  EXPECT_EQ(check_in(dir, {"a.raw"}, {"kept/o.aiff"}, pair_check_options{true, false}),
            std::vector<std::string>{"cannot write output kept/o.aiff: .aiff" + why});
}

// Outputs that are one file under two names: a symbolic link to an earlier
// output (made or not yet), a chain of links, a link through a linked
// directory, a hard link. Each later one is refused.
TEST(check_pairs, refuses_an_output_that_is_an_earlier_output_through_a_link) {
  temp_dir dir;
  write_file(dir / "x.raw", {1, 2, 3, 4});
  write_file(dir / "y.raw", {5, 6, 7, 8});
  write_file(dir / "made.out", {9});
  std::filesystem::create_directories(dir / "sub");
  // A link may be made before its target exists, and a relative target is resolved from the link's
  // own directory. With no a.out yet, there is no file identity to compare, only where the link
  // leads.
  std::filesystem::create_symlink("a.out", dir / "b.out");  // a.out is not made yet
  std::filesystem::create_symlink("b.out", dir / "c.out");  // a link to the link
  std::filesystem::create_symlink(dir / "made.out", dir / "m.out");
  std::filesystem::create_hard_link(dir / "made.out", dir / "hard.out");
  // t.out leads to linked/s.out and u.out to sub/s.out; the two paths meet only once the directory
  // link is resolved too.
  std::filesystem::create_directory_symlink("sub", dir / "linked");
  std::filesystem::create_symlink("linked/s.out", dir / "t.out");
  std::filesystem::create_symlink("sub/s.out", dir / "u.out");
  // Each link points to the other, so following them never reaches a file, and the check still has
  // to return.
  std::filesystem::create_symlink("loop2", dir / "loop1");
  std::filesystem::create_symlink("loop1", dir / "loop2");
  // The message names both outputs as they were given, not as resolved: dir/c.out drops its
  // directory, then leads through c.out and b.out to a.out, yet is reported as dir/c.out.
  const struct {
    const char* what;
    std::vector<std::string> outputs;
    std::vector<std::string> refusals;
  } cases[] = {
      {"a link to an output not made yet",
       {"a.out", "b.out"},
       {"", "cannot write output b.out: it would overwrite the output a.out"}},
      {"the link first", {"b.out", "a.out"}, {"", "cannot write output a.out: it would overwrite the output b.out"}},
      {"a chain of links",
       {"a.out", "dir/c.out"},
       {"", "cannot write output dir/c.out: it would overwrite the output a.out"}},
      {"a link to an existing output",
       {"made.out", "m.out"},
       {"", "cannot write output m.out: it would overwrite the output made.out"}},
      {"a hard link",
       {"hard.out", "made.out"},
       {"", "cannot write output made.out: it would overwrite the output hard.out"}},
      {"links that meet through a linked directory",
       {"t.out", "u.out"},
       {"", "cannot write output u.out: it would overwrite the output t.out"}},
      {"a link elsewhere is no conflict", {"a.out", "t.out"}, {"", ""}},
      {"a loop of links is left to the write", {"loop1", "loop2"}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two inputs match the two outputs of each case, and no output leads to either, so a refusal
    // here can only come from the outputs themselves.
    EXPECT_EQ(check_in(dir, {"x.raw", "y.raw"}, c.outputs), c.refusals);
  }
}

}  // namespace
