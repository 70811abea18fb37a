#include "file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "file_stream.h"
#include "process.h"

using namespace korvane;

namespace {

// An input that cannot be taken is refused at its open, at once (a FIFO is
// never waited for), and the reason says why.
TEST(open_input, inputs_that_cannot_be_taken_are_refused_with_the_reason) {
  temp_dir dir;
  write_file(dir / "empty.raw", {});
  write_file(dir / "eleven.raw", std::vector<std::uint8_t>(11, 1));
  mkdir((dir / "a_directory").c_str(), 0755);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    const char* name;
    std::int64_t max_bytes;
    int expected_errno;
    const char* reason;
  } cases[] = {{"missing.raw", 100, ENOENT, "No such file or directory"},
               {"empty.raw", 100, 0, "the file is empty"},
               {"a_directory", 100, EISDIR, "Is a directory"},
               {"fifo", 100, not_regular_file_error, "not a regular file"},
               {"eleven.raw", 10, EFBIG, "File too large"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_file input;
    errno = 12345;
    EXPECT_FALSE(open_input(dir / c.name, c.max_bytes, input));
    EXPECT_EQ(errno, c.expected_errno);
    EXPECT_STREQ(load_failure_reason(c.expected_errno), c.reason);
    EXPECT_FALSE(input.fd.valid());
  }
  input_file input;
  ASSERT_TRUE(open_input(dir / "eleven.raw", 11, input));
  EXPECT_EQ(input.size, 11);
}

TEST(failure_lines, name_the_path_escaped_and_the_reason) {
  EXPECT_EQ(input_failure_line("in/a\x01.raw", "it was removed during the run"),
            "cannot read input in/a\\x01.raw: it was removed during the run");
  EXPECT_EQ(output_failure_line("b.raw", "No space left on device"), "cannot write output b.raw: No space left on device");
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
