// The output side: raw bytes unaligned, the alignment, the source's rate.
#include "audio/audio_output.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

#include "process.h"

namespace {

using namespace korvane;

// Writes frames decoded frames whose bytes count up (byte i of the decoded
// stream is i % 251) through an output of plan; returns the file.
std::vector<std::uint8_t> written(const temp_dir& dir, const audio_output_plan& plan, const std::string& name) {
  // The order matters: create, write every frame, finish, commit, and only then read the file back
  // under its own name.
  audio_output out;
  failure why;
  EXPECT_TRUE(create_audio_output(dir / name, plan, out, why)) << why.text;
  const std::int32_t frame = frame_bytes(coding_parameters(plan.shape));
  // The count depends on the alignment, since dropping the lookahead can take one more frame to
  // fill the same length.
  const std::int32_t frames = coded_frame_count(plan.shape, output_aligned(plan));
  std::vector<std::uint8_t> pcm(static_cast<std::size_t>(frame));
  std::size_t at = 0;
  for (std::int32_t k = 0; k < frames; ++k) {
    // The count runs on across frames. As 251 does not divide a frame's 11520 bytes, the second
    // frame starts at 225, so a lost or repeated frame shows.
    for (auto& b : pcm) b = static_cast<std::uint8_t>(at++ % 251);
    EXPECT_TRUE(write_decoded(out, pcm.data(), pcm.size(), why)) << why.text;
  }
  EXPECT_TRUE(finish_audio_output(out, why)) << why.text;
  EXPECT_TRUE(commit_output(out.file, why)) << why.text;
  return read_file(dir / name);
}

TEST(audio_output, a_raw_output_keeps_the_first_bytes_or_with_align_those_after_the_lookahead) {
  temp_dir dir;
  audio_output_plan plan;
  // An odd length ends inside a sample. Three frames bring 34560 bytes with or without the
  // alignment, and the output has to cut the rest to the byte.
  plan.shape = raw_shape(30001);
  plan.message_name = "o.raw";
  plan.piece_bytes = 5000;  // pieces smaller than frames change nothing
  for (const bool align : {false, true}) {
    SCOPED_TRACE(align);
    plan.align = align;
    const auto bytes = written(dir, plan, "o.raw");
    ASSERT_EQ(bytes.size(), 30001u);
    // 1248 bytes are 312 stereo frames of 16-bit samples; with the alignment the file's first byte
    // is therefore 1248 % 251 = 244.
    const std::size_t skipped = align ? 1248 : 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != (i + skipped) % 251) FAIL() << "byte " << i;
  }
}

TEST(audio_output, a_wav_output_is_at_the_sources_rate_and_length) {
  temp_dir dir;
  for (const int rate : {44100, 16000}) {
    SCOPED_TRACE(rate);
    audio_output_plan plan;
    // The 7 samples past two seconds keep the length off a whole frame. At 44100 the 88207 samples
    // are coded as 96008 at 48000 and must come back as 88207; 16000 is coded as it is.
    plan.shape = decoded_shape("FLAC", rate, 1, rate * 2 + 7);
    plan.format = output_format::wav;
    plan.message_name = "o.wav";
    written(dir, plan, "o.wav");
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "o.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, rate * 2 + 7);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    sf_close(f);
  }
}

TEST(audio_output, an_output_that_cannot_be_made_is_told_by_its_argument) {
  temp_dir dir;
  audio_output_plan plan;
  plan.shape = raw_shape(100);
  plan.format = output_format::flac;
  // The message must give this name, not the longer path in the temporary directory that is passed
  // to the call.
  plan.message_name = "no/such/o.flac";
  audio_output out;
  failure why;
  EXPECT_FALSE(create_audio_output(dir / "no/such/o.flac", plan, out, why));
  EXPECT_EQ(why.text, "cannot write output no/such/o.flac: No such file or directory");
}

}  // namespace
