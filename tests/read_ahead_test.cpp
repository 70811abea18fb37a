// The coordinator's read-ahead past 2^32 bytes: a loader that has come to
// the last frames of a long input (a sparse file) reads them from their own
// byte positions into the ring, and the relay gets each one whole, the short
// last one at its length.
#include "read_ahead.h"

#include <gtest/gtest.h>

#include "codec/codec_settings.h"
#include "process.h"
#include "sparse_input.h"

using namespace korvane;

namespace {

constexpr std::int32_t frame_bytes = settings_frame_bytes;

TEST(read_ahead, the_last_frames_past_four_gigabytes_come_from_their_own_positions) {
  temp_dir dir;
  const std::vector<std::uint8_t> tail = make_sparse_input(dir / "long.raw");
  read_ahead ahead;
  failure why;
  ASSERT_TRUE(open_audio_input(dir / "long.raw", false, codec_options{}, ahead.input, why)) << why.text;
  ASSERT_TRUE(begin_read_ahead(ahead, frame_bytes, coded_frame_count(ahead.input.shape, false), why)) << why.text;
  ASSERT_EQ(ahead.frames, 372832);
  // As if the relay had taken every frame before the tail's, the loader
  // had read them, and the ring were to be refilled from there (not at a
  // ring boundary).
  const std::int32_t first_tail = sparse_tail_frame;
  ahead.filled.store(first_tail);
  ahead.taken.store(first_tail);
  ahead.input.position = std::int64_t{first_tail} * frame_bytes;
  bool wake = false;
  ASSERT_TRUE(refill(ahead, wake, why)) << why.text;
  ASSERT_EQ(ahead.filled.load(), ahead.frames);
  refill_queue queue;
  for (std::int32_t k = first_tail; k < ahead.frames; ++k) {
    SCOPED_TRACE(k);
    const std::uint8_t* bytes = input_frame(ahead, queue, 0, k);
    ASSERT_NE(bytes, nullptr);
    const std::vector<std::uint8_t> expected = tail_frame(tail, k);
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes, bytes + expected.size()) == expected);
  }
  EXPECT_TRUE(queue.files.empty()) << "nothing is left to read";
}

}  // namespace
