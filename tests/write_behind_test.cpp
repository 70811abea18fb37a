// The coordinator's write-behind past 2^32 bytes: once an output holds more
// than 2^32 bytes, its last frames are written after them at their lengths,
// the short last one cut to the input's, and the output is put in place.
#include "write_behind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "codec/audio_shape.h"
#include "codec/codec_settings.h"
#include "process.h"
#include "sparse_input.h"

using namespace korvane;

namespace {

constexpr std::int32_t frame_bytes = settings_frame_bytes;

TEST(write_behind, the_last_frames_past_four_gigabytes_end_the_output_at_its_exact_length) {
  temp_dir dir;
  const std::vector<std::uint8_t> tail = make_sparse_input(dir / "expected.raw");
  write_behind behind;
  failure why;
  audio_output_plan plan;
  plan.shape = raw_shape(past_four_gigabytes);
  plan.message_name = "long.out";
  const std::int32_t frames = coded_frame_count(plan.shape, false);
  ASSERT_EQ(frames, frame_count(past_four_gigabytes, frame_bytes));
  ASSERT_TRUE(begin_write_behind(behind, frames, frame_bytes, 0, why)) << why.text;
  ASSERT_TRUE(create_audio_output(dir / "long.out", plan, behind.output, why)) << why.text;
  // As if the writers had written every frame before the tail's: the
  // temporary file holds them (sparse), the next write follows them.
  const std::int32_t first_tail = sparse_tail_frame;
  ASSERT_EQ(ftruncate(behind.output.file.fd.fd, sparse_tail_start), 0);
  ASSERT_EQ(lseek(behind.output.file.fd.fd, 0, SEEK_END), sparse_tail_start);
  behind.output.keep_left -= sparse_tail_start;
  behind.written.store(first_tail);
  behind.kept.store(first_tail);
  for (std::int32_t k = first_tail; k < frames; ++k) {
    ASSERT_TRUE(has_room_for(behind, k));
    // The decoder gives whole frames; the output keeps the input's length.
    std::vector<std::uint8_t> decoded = tail_frame(tail, k);
    decoded.resize(static_cast<std::size_t>(frame_bytes), 0xAA);
    (void)keep_frame(behind, k, decoded.data());
  }
  bool wake = false;
  ASSERT_EQ(write_kept(behind, true, wake, why), write_outcome::written) << why.text;
  ASSERT_EQ(commit_kept(behind, why), write_outcome::written) << why.text;
  struct stat st {};
  ASSERT_EQ(stat((dir / "long.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, past_four_gigabytes);
  input_file written;
  ASSERT_TRUE(open_input(dir / "long.out", frame_bytes, written, why)) << why.text;
  std::vector<std::uint8_t> end(tail.size());
  ASSERT_TRUE(read_piece(written, sparse_tail_start, end.data(), end.size(), why)) << why.text;
  EXPECT_TRUE(end == tail) << "the last frames are not where they belong";
}

// A file dropped before its writer came (its input failed, its line told)
// is neither written nor failed again: the writer has nothing to tell, and
// no output is left.
TEST(write_behind, a_dropped_file_is_dropped_not_failed_without_a_line) {
  temp_dir dir;
  write_behind behind;
  failure why;
  audio_output_plan plan;
  plan.shape = raw_shape(3 * frame_bytes);
  plan.message_name = "take.out";
  ASSERT_TRUE(begin_write_behind(behind, 3, frame_bytes, 0, why)) << why.text;
  ASSERT_TRUE(create_audio_output(dir / "take.out", plan, behind.output, why)) << why.text;
  const std::vector<std::uint8_t> frame(static_cast<std::size_t>(frame_bytes), 7);
  for (std::int32_t k = 0; k < 3; ++k) (void)keep_frame(behind, k, frame.data());
  drop_kept(behind);
  bool wake = false;
  EXPECT_EQ(write_kept(behind, false, wake, why), write_outcome::dropped);
  EXPECT_EQ(write_kept(behind, true, wake, why), write_outcome::dropped);
  EXPECT_EQ(commit_kept(behind, why), write_outcome::dropped);
  EXPECT_EQ(why.text, "");
  EXPECT_FALSE(file_exists(dir / "take.out"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator{}), 0)
      << "a temporary file was left";
}

}  // namespace
