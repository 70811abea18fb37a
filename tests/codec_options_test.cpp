// The codec options as a user gives them: each setting through lintvale,
// korvane and korvane -p (the same bytes from all three) and against
// ffmpeg's libopus with the matching flags (the same audio, the encoder's
// lookahead taken into account); what the settings must do to the packets
// (one size under --cbr, three times as many at 20 ms, the bitrate reached);
// and every bad value refused with one line and status 2.
#include "codec/codec_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "sample_audio.h"

using namespace korvane;

namespace {

const int run_timeout_ms = hang_bound_ms(300);  // a run's
constexpr int seconds = 3;                      // of audio in the input

// The programs every run goes through, lintvale first.
const struct program_case {
  const char* name;                  // for messages
  const char* binary;                // its path
  std::vector<std::string> options;  // put before the run's own arguments
} programs[] = {{"lintvale", LINTVALE_BIN, {}}, {"korvane", KORVANE_BIN, {}}, {"korvane -p", KORVANE_BIN, {"-p"}}};

// A temporary directory holding in.raw: seconds of music-like 48 kHz stereo.
struct input_dir {
  temp_dir dir;
  input_dir() { write_file(dir / "in.raw", make_sample_audio(seconds * 48000 * 4, 11)); }
};

std::vector<std::vector<std::uint8_t>> opus_packets(const std::vector<std::uint8_t>& bytes);

// Runs options (then "in.raw" and output) through every program; lintvale's
// output, after checking that each program ends with 0 and writes the same
// bytes (of an Ogg Opus output, the same audio packets: its tags name the
// program).
std::vector<std::uint8_t> run_all(const temp_dir& dir, const std::vector<std::string>& options,
                                  const std::string& output) {
  const bool opus = output.size() > 5 && output.substr(output.size() - 5) == ".opus";
  std::vector<std::uint8_t> first;
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    std::vector<std::string> words = program.options;
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"-q", "in.raw", output});
    const run_result r = run_program({program.binary, words, dir.path, program.name, {}}, run_timeout_ms);
    EXPECT_TRUE(r.exited && r.status == 0) << "status " << r.status << (r.timed_out ? " (timeout)" : "") << "\n"
                                           << r.err;
    const std::vector<std::uint8_t> bytes = read_file(dir / output);
    if (&program == &programs[0])
      first = bytes;
    else if (opus)
      EXPECT_TRUE(opus_packets(bytes) == opus_packets(first)) << output << ": not lintvale's packets";
    else
      EXPECT_TRUE(bytes == first) << output << ": not lintvale's bytes";
  }
  return first;
}

// The audio packets of an Ogg Opus file, in order (its two header packets
// left out).
std::vector<std::vector<std::uint8_t>> opus_packets(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> packet;
  std::size_t at = 0;
  while (at + 27 <= bytes.size()) {
    const std::size_t segments = bytes[at + 26];
    std::size_t body = at + 27 + segments;
    if (body > bytes.size()) break;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t lacing = bytes[at + 27 + s];
      if (body + lacing > bytes.size()) return packets;
      packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body),
                    bytes.begin() + static_cast<std::ptrdiff_t>(body + lacing));
      body += lacing;
      if (lacing < 255) {
        packets.push_back(packet);
        packet.clear();
      }
    }
    at = body;
  }
  if (packets.size() >= 2) packets.erase(packets.begin(), packets.begin() + 2);
  return packets;
}

// Each setting gives the bytes of ffmpeg's libopus with the matching flags:
// its decoded audio is ours less the encoder's lookahead.
TEST(codec_options, each_setting_codes_as_ffmpegs_libopus_with_the_same_flags) {
  if (run_program({"/bin/sh", {"-c", "command -v ffmpeg"}, "", "sh", {}}).status != 0)
    GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  const struct {
    std::vector<std::string> ours;    // our options
    std::vector<std::string> ffmpeg;  // ffmpeg's flags that differ from the defaults' below
    int lookahead;                    // the encoder's, samples per channel
  } cases[] = {
      {{}, {}, 312},
      {{"--bitrate", "24k"}, {"-b:a", "24k"}, 312},
      {{"--bitrate", "128000"}, {"-b:a", "128k"}, 312},
      {{"--complexity", "3"}, {"-compression_level", "3"}, 312},
      {{"--complexity", "10"}, {"-compression_level", "10"}, 312},
      {{"--frame-ms", "20"}, {"-frame_duration", "20"}, 312},
      {{"--frame-ms", "10"}, {"-frame_duration", "10"}, 312},
      // Below 10 ms ffmpeg codes for restricted low delay whatever it is told.
      {{"--frame-ms", "2.5", "--application", "lowdelay"}, {"-frame_duration", "2.5", "-application", "lowdelay"}, 120},
      {{"--vbr"}, {"-vbr", "on"}, 312},
      {{"--application", "voip"}, {"-application", "voip"}, 312},
      {{"--application", "lowdelay"}, {"-application", "lowdelay"}, 120},
  };
  input_dir in;
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& w : c.ours) what += w + " ";
    SCOPED_TRACE(what.empty() ? "the defaults" : what);
    const std::vector<std::uint8_t> ours = run_all(in.dir, c.ours, "out.raw");
    // The defaults spelled out, then the case's own flags, which ffmpeg takes last.
    std::string flags = "-b:a 64k -compression_level 9 -frame_duration 60 -vbr constrained -application audio";
    for (const std::string& w : c.ffmpeg) flags += " " + w;
    const run_result f = run_program(
        {"/bin/sh",
         {"-c", "set -e; ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i in.raw -c:a libopus " + flags +
                    " -f ogg -y theirs.ogg && ffmpeg -nostdin -v error -threads 1 -c:a libopus -i theirs.ogg -f s16le "
                    "-ar 48000 -ac 2 -y theirs.raw"},
         in.dir.path,
         "sh",
         {}},
        run_timeout_ms);
    ASSERT_EQ(f.status, 0) << f.err;
    const std::vector<std::uint8_t> theirs = read_file(in.dir / "theirs.raw");
    const std::size_t skip = static_cast<std::size_t>(c.lookahead) * 4;
    ASSERT_GT(ours.size(), skip);
    ASSERT_GE(theirs.size() + skip, static_cast<std::size_t>(seconds) * 48000 * 4 - 4) << "ffmpeg's audio is short";
    const std::size_t n = std::min(ours.size() - skip, theirs.size());
    std::size_t differ = n;
    for (std::size_t i = 0; i < n && differ == n; ++i)
      if (ours[skip + i] != theirs[i]) differ = i;
    EXPECT_EQ(differ, n) << "our audio less the lookahead is not ffmpeg's from byte " << differ << " of " << n;
  }
}

// What the settings do to the packets: --cbr gives packets of one size,
// 20 ms frames three times as many as 60 ms, and --bitrate 24k reaches
// 24 kbit/s within 5 % on music.
TEST(codec_options, the_packets_follow_the_settings) {
  input_dir in;
  const auto packets_of = [&](const std::vector<std::string>& options) {
    return opus_packets(run_all(in.dir, options, "out.opus"));
  };
  const auto cbr = packets_of({"--cbr"});
  ASSERT_FALSE(cbr.empty());
  for (const auto& p : cbr) EXPECT_EQ(p.size(), cbr.front().size()) << "a CBR packet of another size";
  EXPECT_EQ(cbr.front().size(), 64000u * 60 / 1000 / 8) << "CBR at 64 kbit/s gives 480 bytes a 60 ms packet";

  // Each has one packet more than its audio fills, for the lookahead.
  const auto sixty = packets_of({});
  const auto twenty = packets_of({"--frame-ms", "20"});
  EXPECT_EQ(sixty.size(), seconds * 1000 / 60 + 1u);
  EXPECT_EQ(twenty.size() - 1, 3 * (sixty.size() - 1));

  const auto low = packets_of({"--bitrate", "24k"});
  std::size_t bytes = 0;
  for (const auto& p : low) bytes += p.size();
  const double bps = bytes * 8.0 / (low.size() * 0.060);
  EXPECT_NEAR(bps, 24000, 24000 * 0.05) << low.size() << " packets of " << bytes << " bytes";
}

// --loss drops the same packets in every program (the same bytes), which the
// decoder conceals: the audio is not the lossless run's; 100 % conceals
// every frame.
TEST(codec_options, a_loss_drops_the_same_packets_in_every_program) {
  input_dir in;
  const std::vector<std::uint8_t> lossless = run_all(in.dir, {}, "out.raw");
  const std::vector<std::uint8_t> lossy = run_all(in.dir, {"--loss", "10:7"}, "out.raw");
  ASSERT_EQ(lossy.size(), lossless.size());
  EXPECT_FALSE(lossy == lossless) << "a 10 % loss changed nothing";
  EXPECT_FALSE(run_all(in.dir, {"--loss", "10:8"}, "out.raw") == lossy) << "another seed lost the same frames";
  // Frames before the first lost one are the lossless run's.
  std::int32_t first = 0;
  while (!packet_lost(codec_options{64000, 9, 60000, vbr_mode::cvbr, 2049, 100000, 7}, first)) ++first;
  const std::size_t before = static_cast<std::size_t>(first) * 11520;
  ASSERT_LT(before, lossy.size());
  EXPECT_TRUE(std::equal(lossy.begin(), lossy.begin() + static_cast<std::ptrdiff_t>(before), lossless.begin()));
  EXPECT_FALSE(std::equal(lossy.begin(), lossy.begin() + static_cast<std::ptrdiff_t>(before + 11520), lossless.begin()))
      << "frame " << first << " was not concealed";
}

// The draw: loss_ppm of the frames in the long run, by seed and frame alone.
TEST(codec_options, packet_lost_loses_its_share_by_seed_and_frame) {
  codec_options options;
  EXPECT_TRUE(parse_loss("10:7", options));
  EXPECT_EQ(options.loss_ppm, 100000);
  EXPECT_EQ(options.loss_seed, 7u);
  EXPECT_TRUE(parse_loss("2.5", options) && options.loss_ppm == 25000 && options.loss_seed == 0);
  EXPECT_TRUE(parse_loss("0.0001:4294967295", options) && options.loss_ppm == 1 && options.loss_seed == 4294967295u);
  EXPECT_EQ(loss_percent_text(25000), "2.5");
  for (const char* bad : {"", ":1", "10:", "10:-1", "100.0001", "1e1", "10:1:2", ".5", "5."})
    EXPECT_FALSE(parse_loss(bad, options)) << bad;
  const int frames = 200000;
  for (const char* loss : {"0", "10:7", "10:8", "37.5:1", "100"}) {
    SCOPED_TRACE(loss);
    ASSERT_TRUE(parse_loss(loss, options));
    int lost = 0;
    for (int k = 0; k < frames; ++k) lost += packet_lost(options, k);
    EXPECT_NEAR(lost / static_cast<double>(frames), options.loss_ppm / 1e6, 0.005);
  }
  codec_options a, b;
  ASSERT_TRUE(parse_loss("10:7", a) && parse_loss("10:8", b));
  int same = 0;
  for (int k = 0; k < frames; ++k) same += packet_lost(a, k) && packet_lost(b, k);
  EXPECT_NEAR(same / static_cast<double>(frames), 0.01, 0.003) << "two seeds' draws are not apart";
}

// A bad value is one line naming the option and what it takes, status 2,
// from both programs; nothing runs.
TEST(codec_options, a_bad_value_is_refused_with_one_line_and_status_2) {
  const struct {
    std::vector<std::string> options;  // what the user typed
    std::string line;                  // the refusal, after "PROGRAM: "
  } cases[] = {
      {{"--bitrate", "5999"}, "option --bitrate takes 6000 to 510000 bit/s (or 6k to 510k), not 5999"},
      {{"--bitrate=511k"}, "option --bitrate takes 6000 to 510000 bit/s (or 6k to 510k), not 511k"},
      {{"--bitrate", "64kb"}, "option --bitrate takes 6000 to 510000 bit/s (or 6k to 510k), not 64kb"},
      {{"--bitrate", "-64000"}, "option --bitrate takes 6000 to 510000 bit/s (or 6k to 510k), not -64000"},
      {{"--complexity", "11"}, "option --complexity takes 0 to 10, not 11"},
      {{"--complexity", ""}, "option --complexity takes 0 to 10, not "},
      {{"--frame-ms", "30"}, "option --frame-ms takes 2.5, 5, 10, 20, 40 or 60 (milliseconds), not 30"},
      {{"--application", "music"}, "option --application takes audio, voip or lowdelay, not music"},
      {{"--vbr", "--cbr"}, "options --vbr and --cbr: give one VBR mode"},
      {{"--cvbr=yes"}, "option --cvbr takes no value"},
      {{"--bitrate"}, "option needs a value: --bitrate"},
      {{"--loss", "101"},
       "option --loss takes PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295, not 101"},
      {{"--loss", "10:"},
       "option --loss takes PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295, not 10:"},
  };
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(11520, 3));
  for (const program_case& program : {programs[0], programs[1]})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + c.options.front());
      std::vector<std::string> words = c.options;
      if (c.options.front() != "--bitrate" || c.options.size() > 1) words.insert(words.end(), {"in.raw", "out.raw"});
      const run_result r = run_program({program.binary, words, dir.path, program.name, {}}, run_timeout_ms);
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string(program.name) + ": " + c.line + "\n");
      EXPECT_FALSE(file_exists(dir / "out.raw"));
    }
}

// The encoder worker takes its complexity and VBR mode from the environment
// korvane gives it; a value it cannot use ends it before it says it is
// ready, with one line.
TEST(codec_options, the_encoder_worker_refuses_settings_it_cannot_use) {
  const struct {
    const char* entry;  // its environment's
    const char* line;   // what it says
  } cases[] = {
      {"KORVANE_WORKER_COMPLEXITY=11", "tessick: KORVANE_WORKER_COMPLEXITY=11: not a whole number from 0 to 10\n"},
      {"KORVANE_WORKER_VBR=abr", "tessick: KORVANE_WORKER_VBR=abr: not vbr, cvbr or cbr\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const run_result r = run_program({TESSICK_BIN, {"50000", "40000", "0"}, "", "tessick", {c.entry}}, run_timeout_ms);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.line);
  }
}

// The parsers on their own: the forms each takes.
TEST(codec_options, the_parsers_take_what_the_help_says) {
  std::int32_t bitrate = 0;
  EXPECT_TRUE(parse_bitrate("64k", bitrate) && bitrate == 64000);
  EXPECT_TRUE(parse_bitrate("6K", bitrate) && bitrate == 6000);
  EXPECT_TRUE(parse_bitrate("510000", bitrate) && bitrate == 510000);
  for (const char* bad : {"", "k", "5k", "64.5k", " 64k", "64000 ", "0x100", "999999999999"})
    EXPECT_FALSE(parse_bitrate(bad, bitrate)) << bad;
  std::int32_t frame_us = 0;
  EXPECT_TRUE(parse_frame_ms("2.5", frame_us) && frame_us == 2500);
  EXPECT_TRUE(parse_frame_ms("60", frame_us) && frame_us == 60000);
  EXPECT_FALSE(parse_frame_ms("60.0", frame_us));
  EXPECT_EQ(frame_ms_text(2500), "2.5");
  codec_options options;
  options.complexity = 4;
  options.vbr = vbr_mode::cbr;
  EXPECT_EQ(codec_environment(options),
            (std::vector<std::string>{"KORVANE_WORKER_COMPLEXITY=4", "KORVANE_WORKER_VBR=cbr"}));
}

}  // namespace
