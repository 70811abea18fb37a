#include "files/file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/file_stream.h"
#include "process.h"

using namespace korvane;

namespace {

// An input that cannot be taken is refused at its open, at once (a FIFO is
// never waited for), and the reason says why.
TEST(open_input, inputs_that_cannot_be_taken_are_refused_with_the_reason) {
  temp_dir dir;
  write_file(dir / "empty.raw", {});
  {
    // Sparse: one byte more than 2^31 - 1 frames of one byte, at no cost of disk.
    std::FILE* f = std::fopen((dir / "long.raw").c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t{INT32_MAX} + 1), 0);
    std::fclose(f);
  }
  mkdir((dir / "a_directory").c_str(), 0755);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    const char* name;
    int code;
    const char* reason;
  } cases[] = {{"missing.raw", ENOENT, "No such file or directory"},
               {"empty.raw", 0, "the file is empty"},
               {"a_directory", EISDIR, "Is a directory"},
               {"fifo", 0, "not a regular file"},
               {"long.raw", EFBIG, "longer than 2147483647 frames (2147483647 bytes)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_file input;
    failure why;
    EXPECT_FALSE(open_input(dir / c.name, 1, input, why));
    EXPECT_EQ(why.code, c.code);
    EXPECT_EQ(why.text, c.reason);
    EXPECT_FALSE(input.fd.valid());
  }
  // In frames of two bytes it is short enough.
  input_file input;
  failure why;
  ASSERT_TRUE(open_input(dir / "long.raw", 2, input, why)) << why.text;
  EXPECT_EQ(input.size, off_t{INT32_MAX} + 1);
}

TEST(failure_lines, name_the_path_escaped_and_the_reason) {
  EXPECT_EQ(input_failure_line("in/a\x01.raw", "it was removed during the run"),
            "cannot read input in/a\\x01.raw: it was removed during the run");
  EXPECT_EQ(output_failure_line("b.raw", "No space left on device"),
            "cannot write output b.raw: No space left on device");
}

TEST(last_component, is_the_text_after_the_last_slash) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"music/in/a.raw", "a.raw"}, {"a.raw", "a.raw"}, {"out/", ""},
               {"/abs/b.pcm", "b.pcm"},     {"", ""},           {"./c", "c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(last_component(std::string(c.path)), c.name);
  }
}

}  // namespace
