// lintvale's input in pieces: frames past 2^32 bytes come from their own
// byte positions (a sparse file, so no disk is spent), and an input that
// changed is caught at its last piece.
#include "input_pieces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "codec/audio_shape.h"
#include "codec/codec_settings.h"
#include "files/file_store.h"
#include "process.h"
#include "sparse_input.h"

using namespace korvane;

namespace {

constexpr std::int32_t frame_bytes = settings_frame_bytes;

// The sparse input opened as lintvale opens it, its coded stream read up to
// frame first (as if every frame before it had been taken).
void open_at(const std::string& path, std::int32_t first, audio_input& input) {
  failure opened;
  ASSERT_TRUE(open_audio_input(path, false, codec_options{}, input, opened)) << opened.text;
  ASSERT_EQ(input.file.size, past_four_gigabytes);
  ASSERT_EQ(coded_frame_count(input.shape, false), 372832);
  input.position = std::int64_t{first} * frame_bytes;
}

TEST(input_pieces, frames_past_four_gigabytes_are_read_from_their_own_positions) {
  temp_dir dir;
  const std::vector<std::uint8_t> tail = make_sparse_input(dir / "long.raw");
  // Frames of silence first, as the frames before the tail are; then every
  // frame of the tail, in order, the short last one among them padded with
  // zeros; the piece that holds the tail's first frame starts before it.
  const std::int32_t first = sparse_tail_frame - 70;
  audio_input input;
  open_at(dir / "long.raw", first, input);
  const std::int32_t frames = coded_frame_count(input.shape, false);
  input_pieces pieces;
  begin_input_pieces(pieces, frame_bytes);
  failure why;
  for (std::int32_t k = first; k < frames; ++k) {
    SCOPED_TRACE(k);
    const std::uint8_t* bytes = coded_frame(pieces, input, frame_bytes, frames, k, why);
    ASSERT_NE(bytes, nullptr) << why.text;
    std::vector<std::uint8_t> expected(frame_bytes, 0);
    if (k >= sparse_tail_frame) {
      const std::vector<std::uint8_t> own = tail_frame(tail, k);
      std::copy(own.begin(), own.end(), expected.begin());
    }
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes, bytes + frame_bytes) == expected);
  }
}

TEST(input_pieces, an_input_that_shrank_fails_at_its_last_piece_with_why) {
  temp_dir dir;
  make_sparse_input(dir / "long.raw");
  audio_input input;
  const std::int32_t first = 372832 - 3;
  open_at(dir / "long.raw", first, input);
  ASSERT_EQ(truncate((dir / "long.raw").c_str(), past_four_gigabytes - 5), 0);
  input_pieces pieces;
  begin_input_pieces(pieces, frame_bytes);
  failure why;
  EXPECT_EQ(coded_frame(pieces, input, frame_bytes, 372832, first, why), nullptr);
  EXPECT_EQ(why.text,
            input_failure_line(dir / "long.raw", "it shrank from 4295014201 to 4295014196 bytes during the run"));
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
