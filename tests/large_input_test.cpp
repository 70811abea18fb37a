// An input past 2^32 bytes through korvane as a user runs it: a real start
// of music, then silence made sparse with ftruncate. Its output has exactly
// the input's length, and its start is what lintvale writes for that start
// alone (a frame's decoded bytes depend only on the frames up to it).
//
// 372,832 frames take a minute or more of the codec's time: the one case of
// its kind end to end, in the Release tree only. The byte arithmetic past
// 2^32 of each side (lintvale's pieces, the read-ahead, the write-behind,
// the frame rules) has its own tests on sparse files in every tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "sample_audio.h"
#include "sparse_input.h"

namespace {

// Far past the run's time: about 100 s on 15 quiet processors.
const int run_timeout_ms = hang_bound_ms(3000);
constexpr std::size_t start_bytes = 20 * 11520;  // whole frames of music

// The first length bytes of the file at path.
std::vector<std::uint8_t> start_of(const std::string& path, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = pread(fd, bytes.data(), length, 0);
  close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace

TEST(large_input, korvane_transcodes_an_input_past_four_gigabytes_to_its_exact_length) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "372,832 frames: the Release tree's case; the arithmetic's own tests run here";
#endif
  temp_dir dir;
  const std::vector<std::uint8_t> music = make_sample_audio(start_bytes, 181);
  write_file(dir / "start.raw", music);
  write_file(dir / "long.raw", music);
  ASSERT_EQ(truncate((dir / "long.raw").c_str(), past_four_gigabytes), 0);

  const run_result alone = run_program({LINTVALE_BIN, {"start.raw", "start.out"}, dir.path, "lintvale", {}});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::vector<std::uint8_t> expected = read_file(dir / "start.out");
  ASSERT_EQ(expected.size(), start_bytes);

  // Pipelined (the same read-ahead and write-behind as the default mode, in
  // fewer round trips one after another): the run takes a third less time.
  const run_result r =
      run_program({KORVANE_BIN, {"-p", "long.raw", "long.out"}, dir.path, "korvane", {}}, run_timeout_ms);
  ASSERT_TRUE(r.exited) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct stat st {};
  ASSERT_EQ(stat((dir / "long.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, past_four_gigabytes);
  EXPECT_TRUE(start_of(dir / "long.out", start_bytes) == expected) << "the start differs from lintvale's";
  // Its line ends at 100 %, the frame count and sizes past 32 bits notwithstanding.
  EXPECT_NE(r.out.rfind("] 100% "), std::string::npos) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}
