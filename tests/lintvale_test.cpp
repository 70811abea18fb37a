// lintvale as a user runs it: a real process in a temporary working directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/stat.h>

#include <cmath>
#include <set>
#include <sstream>

#include "process.h"
#include "sample_audio.h"
#include "summary_line.h"

namespace {

// Judges finished lintvale runs from outside, by exit status, exact error text, the files left
// behind and the text of the progress display. Each test writes its inputs first, then runs the
// program through this helper and reads the captured result. final_block cuts that output down to
// the last drawn block, which has one line per input and output pair, and the tests search those
// lines for percentages, times and failure marks. The last test judges the sound instead: it
// splits input and output into channels and compares them with the codec's delay taken out.
run_result run_lintvale(const temp_dir& dir, const std::vector<std::string>& args) {
  return run_program({LINTVALE_BIN, args, dir.path, "lintvale", {}});
}

// A set, because readdir promises no order and the caller compares two listings. Only names are
// compared, not contents, and a directory that cannot be opened gives an empty set.
std::set<std::string> entries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// The lines of the last block drawn: what follows the last erase sequence,
// less the summary line that must follow the block.
std::vector<std::string> final_block(const std::string& whole) {
  std::string summary;
  const std::string out = without_summary(whole, summary);
  // EXPECT rather than ASSERT: gtest's fatal checks return without a value, which a function
  // returning a vector cannot do.
  EXPECT_NE(summary, "") << "no summary line after the last block";
  const auto last_erase = out.rfind("\x1b[2K");
  // The erase sequence is four characters long (escape, [, 2, K), hence the 4. Output that never
  // erased anything is one block from its start.
  std::istringstream rest(last_erase == std::string::npos ? out : out.substr(last_erase + 4));
  std::vector<std::string> lines;
  for (std::string line; std::getline(rest, line);) lines.push_back(line);
  return lines;
}

TEST(lintvale, wrong_argument_counts_print_the_usage_and_touch_nothing) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(11520, 1));
  const std::vector<std::vector<std::string>> cases = {{}, {"in.raw"}, {"in.raw", "out.raw", "in.raw"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const auto before = entries(dir.path);
    const run_result r = run_lintvale(dir, args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Usage: lintvale input1 output1 input2 output2 ... \n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(dir.path), before);
  }
}

TEST(lintvale, each_output_has_its_inputs_length_and_the_final_block_shows_every_total) {
  const struct {
    std::size_t bytes;
    // Whole frames of 11520 bytes over the input's length, cut down and not rounded: 30000 bytes
    // take 3 frames, 34560 / 30000 = 115.2 %, and 11521 take 2, 23040 / 11521 = 199.98 %, shown as
    // 199. The single byte does not follow the ratio: 100 is expected.
    const char* percent;
  } cases[] = {{3 * 11520, "100"}, {30000, "115"}, {5000, "230"}, {11521, "199"}, {1, "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    temp_dir dir;
    write_file(dir / "in.raw", make_sample_audio(c.bytes, 3));
    const run_result r = run_lintvale(dir, {"in.raw", "out.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out.raw").size(), c.bytes);
    const auto block = final_block(r.out);
    ASSERT_EQ(block.size(), 1u) << r.out;
    // The leading "] " pins the start of the number, so that an expected 100 cannot match inside a
    // longer figure.
    EXPECT_NE(block[0].find(std::string("] ") + c.percent + "% \tE: "), std::string::npos) << block[0];
    EXPECT_NE(block[0].find(" T: "), std::string::npos);
    std::string summary;
    const std::string display = without_summary(r.out, summary);
    EXPECT_EQ(summary.rfind("1 files done, 0 failed in ", 0), 0u) << summary;
    EXPECT_EQ(display.substr(display.size() - 2), "s\n") << "only the summary may follow the final block";
  }
}

TEST(lintvale, output_is_created_under_its_last_component_in_the_working_directory) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(20000, 4));
  mkdir((dir / "out").c_str(), 0755);
  // Neither directory part may matter: out exists and must stay empty, nowhere does not exist and
  // must not make the run fail.
  const run_result r = run_lintvale(dir, {dir / "in.raw", "out/b.raw", "in.raw", "nowhere/c.raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "b.raw").size(), 20000u);
  EXPECT_EQ(read_file(dir / "c.raw").size(), 20000u);
  EXPECT_FALSE(file_exists(dir / "out/b.raw"));
}

TEST(lintvale, second_file_carries_the_running_totals) {
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(10 * 11520, 5));
  write_file(dir / "b.raw", make_sample_audio(10 * 11520, 6));
  const run_result r = run_lintvale(dir, {"a.raw", "a.out", "b.raw", "b.out"});
  ASSERT_EQ(r.status, 0);
  const auto block = final_block(r.out);
  ASSERT_EQ(block.size(), 2u);
  double e[2], d[2], t[2];
  for (int i = 0; i < 2; ++i) {
    const auto at = block[i].find("E: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(block[i].c_str() + at, "E: %lfs D: %lfs T: %lfs", &e[i], &d[i], &t[i]), 3);
  }
  EXPECT_GE(e[1], e[0]);
  EXPECT_GE(d[1], d[0]);
  EXPECT_GE(t[1], t[0]) << "the second total counts from the first file's start";
  // Encoding and decoding time must both fit into the total. The slack is for figures rounded in
  // print: a total of 1.000 passes beside parts that add up to 1.001, but not 1.002.
  EXPECT_GE(t[1] + 0.0015, e[1] + d[1]);
}

TEST(lintvale, an_unloadable_input_is_reported_and_the_others_still_run) {
  temp_dir dir;
  write_file(dir / "good.raw", make_sample_audio(30000, 7));
  write_file(dir / "empty.raw", {});
  const struct {
    const char* input;
    std::string line;
  } cases[] = {{"missing.raw", "cannot read input missing.raw: No such file or directory\n"},
               {"empty.raw", "cannot read input empty.raw: the file is empty\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The bad pair comes first, so the good output proves that the run went on after the failure.
    const run_result r = run_lintvale(dir, {c.input, "bad.out", "good.raw", "good.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_FALSE(file_exists(dir / "bad.out"));
    EXPECT_EQ(read_file(dir / "good.out").size(), 30000u);
    const auto block = final_block(r.out);
    ASSERT_EQ(block.size(), 2u) << r.out;
    EXPECT_NE(block[0].find("] no data \tE: "), std::string::npos) << block[0];
    EXPECT_EQ(block[0].substr(block[0].size() - 8), "s failed") << block[0];
    EXPECT_NE(block[1].find(" T: "), std::string::npos) << block[1];
    // The directory is shared by the cases: a good.out left here would let the next case pass
    // without writing its own.
    std::remove((dir / "good.out").c_str());
  }
}

TEST(lintvale, an_unwritable_output_is_reported_and_the_others_still_written) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(12000, 8));
  // A directory of this name in the working directory makes x/taken fail once it is reduced to its
  // last component; x itself is never made.
  mkdir((dir / "taken").c_str(), 0755);
  const struct {
    const char* output;
    std::string line;
  } cases[] = {{"out/", "cannot write output out/: no file name after the last '/'\n"},
               {"x/taken",
                "lintvale: x/taken is written as ./taken (outputs go to the working directory; --keep-paths writes "
                "them where named)\ncannot write output x/taken: Is a directory\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const run_result r = run_lintvale(dir, {"in.raw", c.output, "in.raw", "good.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(read_file(dir / "good.out").size(), 12000u);
    const auto block = final_block(r.out);
    ASSERT_EQ(block.size(), 2u) << r.out;
    EXPECT_EQ(block[0].substr(block[0].size() - 8), "s failed") << block[0];
    EXPECT_NE(block[1].find(" T: "), std::string::npos) << block[1];
    std::remove((dir / "good.out").c_str());
  }
}

// Samples are interleaved 16-bit little-endian pairs, so a channel starts at byte 0 or 2 and
// recurs every 4 bytes. The cast restores the sign: bytes FE FF make 65534, which becomes -2. An
// incomplete sample at the end is dropped.
std::vector<double> channel_of(const std::vector<std::uint8_t>& pcm, int channel) {
  std::vector<double> samples;
  for (std::size_t at = channel * 2; at + 1 < pcm.size(); at += 4)
    samples.push_back(static_cast<std::int16_t>(pcm[at] | (pcm[at + 1] << 8)));
  return samples;
}

// Energy of decoded - reference over the aligned span (reference empty = silence).
double error_energy(const std::vector<double>& decoded, const std::vector<double>* reference, int delay) {
  double sum = 0;
  // Starting at delay keeps n - delay from going below zero: with a delay of 312, decoded[312] is
  // held against reference[0]. The reference must reach decoded.size() - delay samples.
  for (std::size_t n = delay; n < decoded.size(); ++n) {
    const double want = reference ? (*reference)[n - delay] : 0.0;
    sum += (decoded[n] - want) * (decoded[n] - want);
  }
  return sum;
}

TEST(lintvale, each_decoded_channel_tracks_its_own_input_channel) {
  int err = 0;
  // The delay is asked of the library, since it depends on the encoder's settings.
  OpusEncoder* probe = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_int32 lookahead = 0;
  opus_encoder_ctl(probe, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_destroy(probe);
  ASSERT_GT(lookahead, 0);

  temp_dir dir;
  const auto input = make_sample_audio(2 * 48000 * 4 + 1000, 9);  // about 2 s, a short tail
  write_file(dir / "in.raw", input);
  ASSERT_EQ(run_lintvale(dir, {"in.raw", "out.raw"}).status, 0);
  const auto output = read_file(dir / "out.raw");
  // Fatal, because error_energy indexes the input by the output's length.
  ASSERT_EQ(output.size(), input.size());

  const std::vector<double> in[2] = {channel_of(input, 0), channel_of(input, 1)};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const auto decoded = channel_of(output, c);
    const double own = error_energy(decoded, &in[c], lookahead);
    const double other = error_energy(decoded, &in[1 - c], lookahead);
    // This is the decoded channel's own energy. An all-zero output makes it 0, and the last check
    // then fails.
    const double silence = error_energy(decoded, nullptr, lookahead);
    // Swapped channels would make own the large error and other the small one.
    EXPECT_LT(own * 10, other) << own << " vs " << other;
    EXPECT_LT(own * 10, silence) << own << " vs " << silence;
  }
}

}  // namespace
