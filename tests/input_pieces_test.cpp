// lintvale's input in pieces: frames past 2^32 bytes come from their own
// byte positions (a sparse file, so no disk is spent), and an input that
// changed is caught at its last piece.
#include "input_pieces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "codec/codec_settings.h"
#include "process.h"
#include "sparse_input.h"

using namespace korvane;

namespace {

constexpr std::int32_t frame_bytes = settings_frame_bytes;

TEST(input_pieces, frames_past_four_gigabytes_are_read_from_their_own_positions) {
  temp_dir dir;
  const std::vector<std::uint8_t> tail = make_sparse_input(dir / "long.raw");
  input_file input;
  failure opened;
  ASSERT_TRUE(open_input(dir / "long.raw", frame_bytes, input, opened)) << opened.text;
  ASSERT_EQ(input.size, past_four_gigabytes);
  const std::int32_t frames = frame_count(input.size, frame_bytes);
  ASSERT_EQ(frames, 372832);
  input_pieces pieces;
  begin_input_pieces(pieces, frame_bytes);
  // A frame of silence first, as the frames before the tail are; then every
  // frame of the tail, in order, the short last one among them.
  const std::int32_t first_tail = sparse_tail_frame;
  failure why;
  const std::uint8_t* silence = piece_frame(pieces, input, input.size, frame_bytes, first_tail - 70, why);
  ASSERT_NE(silence, nullptr) << why.text;
  EXPECT_EQ(std::vector<std::uint8_t>(silence, silence + frame_bytes), std::vector<std::uint8_t>(frame_bytes, 0));
  for (std::int32_t k = first_tail; k < frames; ++k) {
    SCOPED_TRACE(k);
    const std::uint8_t* bytes = piece_frame(pieces, input, input.size, frame_bytes, k, why);
    ASSERT_NE(bytes, nullptr) << why.text;
    const std::vector<std::uint8_t> expected = tail_frame(tail, k);
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes, bytes + expected.size()) == expected);
  }
}

TEST(input_pieces, an_input_that_shrank_fails_at_its_last_piece_with_why) {
  temp_dir dir;
  make_sparse_input(dir / "long.raw");
  input_file input;
  failure opened;
  ASSERT_TRUE(open_input(dir / "long.raw", frame_bytes, input, opened)) << opened.text;
  ASSERT_EQ(truncate((dir / "long.raw").c_str(), past_four_gigabytes - 5), 0);
  input_pieces pieces;
  begin_input_pieces(pieces, frame_bytes);
  failure why;
  EXPECT_EQ(piece_frame(pieces, input, input.size, frame_bytes, frame_count(input.size, frame_bytes) - 3, why),
            nullptr);
  EXPECT_EQ(why.text, "it shrank from 4295014201 to 4295014196 bytes during the run");
}

// The longest input is as many frames as the workers' messages can count,
// 2^31 - 1, and the README gives that figure, in its text and in the
// message that refuses a longer input.
TEST(input_pieces, the_readme_gives_the_longest_input_the_programs_take) {
  const std::int64_t longest = max_stream_input_bytes(frame_bytes);
  EXPECT_EQ(longest, std::int64_t{2147483647} * 11520);
  std::string grouped = std::to_string(longest);
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3)
    grouped.insert(static_cast<std::size_t>(at), ",");
  std::ifstream readme(README_PATH);
  ASSERT_TRUE(readme) << "cannot read " << README_PATH;
  std::stringstream text;
  text << readme.rdbuf();
  EXPECT_NE(text.str().find(grouped + " bytes"), std::string::npos) << "the README does not give " << grouped;
  EXPECT_NE(text.str().find("longer than 2147483647 frames (" + std::to_string(longest) + " bytes)"), std::string::npos)
      << "the README does not quote the message with " << longest;
}

}  // namespace
