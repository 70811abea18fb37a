// Audio files through both programs as a user gives them: inputs made by
// sox and ffmpeg at test time (a few seconds each), outputs read back with
// libsndfile, and an Ogg Opus output checked by opus-tools. Every run goes
// through lintvale, korvane and korvane -p, whose outputs must be the same
// bytes (of an Ogg Opus output: every page but the tags, which name the
// program).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "sample_audio.h"

namespace {

// Runs a tool of the PATH in dir; the test fails when it does not end with 0.
run_result tool(const temp_dir& dir, const std::vector<std::string>& words) {
  const run_result r = run_program({"/usr/bin/env", words, dir.path, "env", {}});
  EXPECT_EQ(r.status, 0) << words[0] << " failed (scripts/install-deps installs it):\n" << r.err;
  return r;
}

const int run_timeout_ms = hang_bound_ms(300);  // a run's

// The programs every run goes through, lintvale first.
const struct program_case {
  const char* name;                  // for messages
  const char* binary;                // its path
  std::vector<std::string> options;  // put before the run's own arguments
} programs[] = {{"lintvale", LINTVALE_BIN, {}}, {"korvane", KORVANE_BIN, {}}, {"korvane -p", KORVANE_BIN, {"-p"}}};

// The pages of an Ogg stream, each whole (header, segment table, body); an
// unsplittable rest is one page of its own.
std::vector<std::vector<std::uint8_t>> ogg_pages(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> pages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.size();
    if (at + 27 <= bytes.size() && at + 27 + bytes[at + 26] <= bytes.size()) {
      std::size_t length = 27 + bytes[at + 26];
      for (int i = 0; i < bytes[at + 26]; ++i) length += bytes[at + 27 + i];
      end = std::min(bytes.size(), at + length);
    }
    pages.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return pages;
}

// An output as the programs must agree on it: its bytes; of an Ogg Opus
// output its pages but the second (OpusTags, which name the program).
std::vector<std::vector<std::uint8_t>> comparable(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  const bool ogg =
      name.size() > 5 && (name.substr(name.size() - 5) == ".opus" || name.substr(name.size() - 4) == ".ogg");
  if (!ogg) return {bytes};
  std::vector<std::vector<std::uint8_t>> pages = ogg_pages(bytes);
  if (pages.size() > 1) pages.erase(pages.begin() + 1);
  return pages;
}

// Runs args in dir through every program: lintvale's result, its outputs
// (outputs, those it wrote) left in dir. Each korvane run must end with
// lintvale's status, tell each of lintvale's lines and write the same
// outputs, byte for byte, and no others; and leave no worker behind.
run_result run_all(const temp_dir& dir, const std::vector<std::string>& args, const std::vector<std::string>& outputs) {
  run_result first;
  std::vector<std::vector<std::vector<std::uint8_t>>> expected(outputs.size());
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    for (const std::string& output : outputs) std::remove((dir / output).c_str());
    std::vector<std::string> words = program.options;
    words.insert(words.end(), args.begin(), args.end());
    const run_result r = run_program({program.binary, words, dir.path, program.name, {}}, run_timeout_ms);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status << " (or a timeout)\n" << r.err;
    EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run";
    const bool is_first = &program == &programs[0];
    if (is_first) first = r;
    EXPECT_EQ(r.status, first.status) << r.err;
    for (std::size_t line = 0, next; line < first.err.size(); line = next + 1) {
      next = first.err.find('\n', line);
      if (next == std::string::npos) next = first.err.size();
      const std::string text = first.err.substr(line, next - line);
      EXPECT_NE(r.err.find(text), std::string::npos) << "lintvale's line is not told: " << text << "\n" << r.err;
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      const std::string path = dir / outputs[o];
      const bool exists = file_exists(path);
      if (is_first) {
        if (exists) expected[o] = comparable(path);
        continue;
      }
      EXPECT_EQ(exists, !expected[o].empty()) << outputs[o] << ": written by one program only";
      if (exists) {
        EXPECT_TRUE(comparable(path) == expected[o]) << outputs[o] << ": differs from lintvale's";
      }
    }
  }
  return first;
}

// A file as libsndfile reads it: its rate, channels and samples.
struct audio {
  int rate = 0;
  int channels = 0;
  std::vector<short> samples;  // interleaved
  sf_count_t frames() const { return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0; }
};

audio read_audio(const std::string& path) {
  audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return a;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(f, a.samples.data(), info.frames), info.frames) << path;
  sf_close(f);
  return a;
}

// A 16-bit WAV of samples (interleaved), written here.
void write_wav(const std::string& path, int rate, int channels, const std::vector<short>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(f);
}

// Every kind of input sox and ffmpeg make of one source, each through
// lintvale to a WAV output: the output has the input's rate, channels and
// exactly its duration (the decoded samples of the input, as libsndfile
// counts them), and the run's report names what each file was.
TEST(audio_files, every_kind_of_input_gives_an_output_of_its_own_duration) {
  temp_dir dir;
  const struct {
    const char* name;
    std::vector<std::string> make;  // the command that makes it from source.wav (44.1 kHz stereo) or source48.wav
    const char* format;             // as the report names it
  } cases[] = {
      {"s16_48k_stereo.wav", {"sox", "source48.wav", "-b", "16", "s16_48k_stereo.wav"}, "WAV"},
      {"s24_44k_mono.wav", {"sox", "source.wav", "-b", "24", "-c", "1", "s24_44k_mono.wav"}, "WAV"},
      {"f32_16k_stereo.wav",
       {"sox", "source.wav", "-e", "floating-point", "-b", "32", "-r", "16000", "f32_16k_stereo.wav"},
       "WAV"},
      {"s16_16k_mono.wav", {"sox", "source.wav", "-b", "16", "-c", "1", "-r", "16000", "s16_16k_mono.wav"}, "WAV"},
      {"s16_44k_stereo.flac", {"sox", "source.wav", "-b", "16", "s16_44k_stereo.flac"}, "FLAC"},
      {"lame.mp3",
       {"ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "libmp3lame", "-b:a", "128k", "lame.mp3"},
       "MP3"},
      {"vorbis.ogg", {"ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "libvorbis", "vorbis.ogg"}, "Ogg Vorbis"},
      {"opus.opus", {"ffmpeg", "-v", "error", "-i", "source48.wav", "-c:a", "libopus", "opus.opus"}, "Ogg Opus"},
  };
  tool(dir, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "source.wav", "synth", "2.5", "sine", "440", "sine",
             "660", "gain", "-6"});
  tool(dir, {"sox", "source.wav", "-r", "48000", "source48.wav"});
  std::vector<std::string> args = {"-q", "--json", "r.json"}, outputs;
  for (const auto& c : cases) {
    tool(dir, c.make);
    args.push_back(c.name);
    args.push_back(std::string(c.name) + ".wav");
    outputs.push_back(std::string(c.name) + ".wav");
  }
  // The report left is the last run's, korvane -p's.
  const run_result r = run_all(dir, args, outputs);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto report = read_file(dir / "r.json");
  const std::string json(report.begin(), report.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const audio in = read_audio(dir / c.name), out = read_audio(dir / (std::string(c.name) + ".wav"));
    EXPECT_EQ(out.rate, in.rate);
    EXPECT_EQ(out.channels, in.channels);
    EXPECT_EQ(out.frames(), in.frames()) << "the output's duration is not the input's";
    EXPECT_NE(json.find("\"input\": \"" + std::string(c.name) + "\""), std::string::npos);
    EXPECT_NE(
        json.find("\"input_format\": \"" + std::string(c.format) + "\", \"sample_rate\": " + std::to_string(in.rate) +
                  ", \"channels\": " + std::to_string(in.channels) + ", \"output_format\": \"wav\""),
        std::string::npos)
        << json;
  }
}

// The PCM of X.raw given in a 16-bit 48 kHz stereo WAV or in a FLAC gives,
// to a raw output, exactly the bytes X.raw gives; --raw takes the WAV's
// header as samples.
TEST(audio_files, a_wav_or_flac_of_raw_pcm_gives_the_raws_bytes) {
  temp_dir dir;
  write_file(dir / "x.raw", make_sample_audio(10 * 11520 + 1000, 27));
  tool(dir, {"sox", "-t", "raw", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "x.raw", "x.wav"});
  tool(dir,
       {"sox", "-t", "raw", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "x.raw", "x.flac"});
  const run_result r = run_all(dir, {"-q", "x.raw", "raw.out", "x.wav", "wav.out", "x.flac", "flac.out"},
                               {"raw.out", "wav.out", "flac.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto expected = read_file(dir / "raw.out");
  ASSERT_EQ(expected.size(), 10u * 11520 + 1000);
  EXPECT_TRUE(read_file(dir / "wav.out") == expected) << "the WAV's raw output differs from the raw file's";
  EXPECT_TRUE(read_file(dir / "flac.out") == expected) << "the FLAC's raw output differs from the raw file's";
  const run_result as_raw = run_all(dir, {"-q", "--raw", "x.wav", "header.out"}, {"header.out"});
  ASSERT_EQ(as_raw.status, 0) << as_raw.err;
  EXPECT_EQ(read_file(dir / "header.out").size(), read_file(dir / "x.wav").size());
}

// An impulse train through WAV outputs (and a raw one with --align): every
// peak of the output is at its input sample, at 48 kHz and through the
// resampler at 44.1 kHz.
TEST(audio_files, an_impulse_train_comes_out_at_its_input_samples) {
  const std::vector<long> peaks = {1000, 7777, 20000, 33333, 60001, 95000};
  const struct {
    int rate;
    int channels;
    const char* output;
    std::vector<std::string> options;
  } cases[] = {{48000, 2, "out.wav", {}}, {44100, 1, "out.wav", {}}, {48000, 2, "out.raw", {"--align"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.options.empty() ? "" : " --align"));
    temp_dir dir;
    const long frames = 100000;
    std::vector<short> samples(static_cast<std::size_t>(frames * c.channels), 0);
    for (const long n : peaks)
      for (int ch = 0; ch < c.channels; ++ch) samples[static_cast<std::size_t>(n * c.channels + ch)] = 20000;
    write_wav(dir / "in.wav", c.rate, c.channels, samples);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "in.wav", c.output});
    const run_result r = run_all(dir, args, {c.output});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<short> out;
    if (std::string(c.output) == "out.wav") {
      const audio a = read_audio(dir / c.output);
      EXPECT_EQ(a.rate, c.rate);
      out = a.samples;
    } else {
      const auto bytes = read_file(dir / c.output);
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<short>(bytes[i] | bytes[i + 1] << 8));
    }
    ASSERT_EQ(out.size(), samples.size()) << "the output is not as long as the input";
    for (const long n : peaks) {
      long best = -1;
      int loudest = -1;
      for (long m = n - 400; m <= n + 400; ++m) {
        const int v = std::abs(out[static_cast<std::size_t>(m * c.channels)]);
        if (v > loudest) loudest = v, best = m;
      }
      EXPECT_EQ(best, n) << "the peak of input sample " << n << " came out at " << best;
    }
  }
}

// An Ogg Opus output is valid for opus-tools (opusinfo warns of nothing)
// and decodes to the aligned WAV output of the same input, to within the
// float decoder's rounding.
TEST(audio_files, an_opus_output_passes_opusinfo_and_decodes_to_the_wav_output) {
  temp_dir dir;
  tool(dir, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "in.wav", "synth", "3.01", "pluck", "220", "sine",
             "330", "gain", "-3"});
  const run_result r = run_all(dir, {"-q", "in.wav", "out.opus", "in.wav", "out.wav"}, {"out.opus", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result info = tool(dir, {"opusinfo", "out.opus"});
  EXPECT_EQ((info.out + info.err).find("WARNING"), std::string::npos) << info.out << info.err;
  EXPECT_EQ((info.out + info.err).find("ERROR"), std::string::npos) << info.out << info.err;
  tool(dir, {"opusdec", "--quiet", "--no-dither", "out.opus", "decoded.wav"});
  const audio decoded = read_audio(dir / "decoded.wav"), wav = read_audio(dir / "out.wav");
  const audio in = read_audio(dir / "in.wav");
  EXPECT_EQ(decoded.rate, 48000);
  ASSERT_EQ(decoded.frames(), in.frames()) << "opusdec's duration is not the input's";
  ASSERT_EQ(wav.samples.size(), decoded.samples.size());
  int worst = 0;
  for (std::size_t i = 0; i < wav.samples.size(); ++i)
    worst = std::max(worst, std::abs(wav.samples[i] - decoded.samples[i]));
  EXPECT_LE(worst, 1) << "opusdec's audio differs from the WAV output by " << worst;
  // ffprobe counts the pre-skip in its duration: less it, the input's.
  const std::vector<std::uint8_t> bytes = read_file(dir / "out.opus");
  ASSERT_GT(bytes.size(), 27u);
  const std::size_t head = 27 + bytes[26];  // OpusHead, the first page's one packet
  ASSERT_GT(bytes.size(), head + 12);
  ASSERT_EQ(std::string(bytes.begin() + head, bytes.begin() + head + 8), "OpusHead");
  const int pre_skip = bytes[head + 10] | bytes[head + 11] << 8;
  const run_result probe =
      tool(dir, {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", "out.opus"});
  const double seconds = std::atof(probe.out.c_str()) - pre_skip / 48000.0;
  EXPECT_NEAR(seconds, static_cast<double>(in.frames()) / in.rate, 0.001)
      << "ffprobe: " << probe.out << ", pre-skip " << pre_skip;
}

// The samples per channel libsndfile decodes of path before it stops
// (an error, or the end of what is there), whatever the header declares:
// what a damaged or cut file really holds.
sf_count_t decodable_frames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  std::vector<float> piece(4096 * static_cast<std::size_t>(info.channels));
  sf_count_t total = 0;
  for (sf_count_t n; (n = sf_readf_float(f, piece.data(), 4096)) > 0;) total += n;
  sf_close(f);
  return total;
}

std::vector<std::uint8_t> concatenated(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

std::vector<std::uint8_t> first_part(const std::vector<std::uint8_t>& bytes, double share) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(bytes.size()) * share)};
}

// Four bytes inverted at share of the file: a damaged stretch.
std::vector<std::uint8_t> damaged(std::vector<std::uint8_t> bytes, double share) {
  const auto at = static_cast<std::size_t>(static_cast<double>(bytes.size()) * share);
  for (std::size_t i = at; i < at + 4 && i < bytes.size(); ++i) bytes[i] ^= 0xFF;
  return bytes;
}

void put_le32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Inputs as real files come, made from one 3 s source: cut short,
// damaged, chained, unfinished and of absurd rates. Each
// goes through every program to a WAV output: silence never stands in for
// audio (a decode that fails fails its file with a line naming where), a
// file that holds less than its header declares is coded to what it holds
// and says so in one warning line, every link of a chained Ogg file is
// coded, and an output is exactly as long as the audio there is.
TEST(audio_files, damaged_cut_chained_and_odd_inputs_fail_or_warn_and_are_never_padded) {
  temp_dir dir;
  // Music-like audio, so that a compressed file has many pages and frames
  // to cut among; sox without dither (-D) and repeatable (-R), so that
  // every run damages the same bytes.
  write_file(dir / "source.raw", make_sample_audio(3 * 192000, 11));
  tool(dir, {"sox", "-D", "-R", "-t", "raw", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
             "source.raw", "-r", "44100", "source.wav"});
  tool(dir, {"sox", "-D", "-R", "source.wav", "-r", "48000", "source48.wav"});
  tool(dir, {"sox", "-D", "-R", "source.wav", "-r", "22050", "source22.wav"});
  tool(dir, {"sox", "-D", "-R", "source.wav", "whole.flac"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "libmp3lame", "-b:a", "128k", "whole.mp3"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "libvorbis", "whole.ogg"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "source22.wav", "-c:a", "libvorbis", "whole22.ogg"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "source48.wav", "-c:a", "libopus", "whole.opus"});
  const auto wav = read_file(dir / "source.wav"), flac = read_file(dir / "whole.flac");
  const auto mp3 = read_file(dir / "whole.mp3"), ogg = read_file(dir / "whole.ogg");
  const auto ogg22 = read_file(dir / "whole22.ogg"), opus = read_file(dir / "whole.opus");
  write_file(dir / "cut.flac", first_part(flac, 0.5));
  write_file(dir / "cut.mp3", first_part(mp3, 0.5));
  const auto half = static_cast<std::ptrdiff_t>(mp3.size() / 2);
  std::vector<std::uint8_t> inserted(mp3.begin(), mp3.begin() + half);  // bytes that are no frame, mid-stream
  for (int i = 0; i < 50; ++i) inserted.insert(inserted.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'});
  inserted.insert(inserted.end(), mp3.begin() + half, mp3.end());
  write_file(dir / "inserted.mp3", inserted);
  write_file(dir / "cut.ogg", first_part(ogg, 0.5));
  write_file(dir / "cut.opus", first_part(opus, 0.5));
  write_file(dir / "cut.wav", first_part(wav, 0.5));  // sox writes a 44-byte header: its data chunk says 3 s
  write_file(dir / "flip.flac", damaged(flac, 0.4));
  write_file(dir / "flip.ogg", damaged(ogg, 0.6));
  write_file(dir / "chain.ogg", concatenated(ogg, ogg));
  write_file(dir / "chain.opus", concatenated(opus, opus));
  write_file(dir / "mixed.ogg", concatenated(ogg, ogg22));
  std::vector<std::uint8_t> unfinished = wav;  // a recorder that never came to write its sizes
  put_le32(unfinished, 4, 0);
  put_le32(unfinished, 40, 0);
  write_file(dir / "unfinished.wav", unfinished);
  // A tiny FLAC whose STREAMINFO declares an hour: the total's low 32 bits
  // are bytes 22 to 25 of its block (after "fLaC" and the block's header).
  std::vector<std::uint8_t> claim = first_part(flac, 0.1);
  const std::uint32_t hour = 3600 * 44100;
  for (int i = 0; i < 4; ++i)
    claim[8 + 14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hour >> (24 - 8 * i));
  write_file(dir / "claim.flac", claim);
  write_wav(dir / "rate7.wav", 7, 2, std::vector<short>(10000, 1000));

  const sf_count_t whole = 3 * 44100;
  const struct {
    const char* input;
    int status;         // the run's, with this input alone beside a good one
    std::string line;   // the start of its one line on standard error; empty: none
    sf_count_t frames;  // of its WAV output; 0: none written; -1: what libsndfile decodes of the input
    int rate;           // of its output
  } cases[] = {
      {"cut.flac", 0, "input cut.flac ends early: it holds ", -1, 44100},
      {"cut.mp3", 0, "input cut.mp3 ends early: it holds ", -1, 44100},
      // libmpg123 comes to the end of this stream at the bytes that are no
      // frame, and says nothing of them on the programs' standard error.
      {"inserted.mp3", 0,
       "input inserted.mp3 ends early: it holds 1.49 s of the 3.00 s its header declares (coded as far as it goes)", -1,
       44100},
      {"cut.ogg", 0, "input cut.ogg ends early: its last page is cut short (coded as far as its whole pages go)", -1,
       44100},
      {"cut.opus", 0, "input cut.opus ends early: its last page is cut short (coded as far as its whole pages go)", -1,
       48000},
      {"cut.wav", 0,
       "input cut.wav ends early: it holds 1.50 s of the 3.00 s its header declares (coded as far as it goes)",
       (static_cast<sf_count_t>(wav.size() / 2) - 44) / 4, 44100},
      {"flip.flac", 1, "cannot decode flip.flac at ", 0, 0},
      {"flip.ogg", 1, "cannot decode flip.ogg at ", 0, 0},
      {"chain.ogg", 0, "", 2 * whole, 44100},
      {"chain.opus", 0, "", 2 * 3 * 48000, 48000},
      {"mixed.ogg", 1,
       "cannot read input mixed.ogg: a chained Ogg Vorbis file whose link 2 is 22050 Hz stereo where link 1 is 44100 "
       "Hz "
       "stereo (only links alike are read)",
       0, 0},
      {"unfinished.wav", 0,
       "input unfinished.wav: its header gives no length (an unfinished recording?): its 3.00 s of data are coded",
       whole, 44100},
      {"claim.flac", 0, "input claim.flac ends early: it holds ", -1, 44100},
      {"rate7.wav", 1, "cannot read input rate7.wav: a WAV file of 7 Hz (rates of 1000 to 768000 Hz are read)", 0, 0},
  };
  write_file(dir / "good.raw", make_sample_audio(3 * 11520, 5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string output = std::string(c.input) + ".wav";
    const run_result r =
        run_all(dir, {"--json", "r.json", c.input, output, "good.raw", "good.out"}, {output, "good.out"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
    EXPECT_EQ(read_file(dir / "good.out").size(), 3u * 11520) << "the other pair runs";
    if (c.frames == 0) {
      EXPECT_FALSE(file_exists(dir / output));
      continue;
    }
    const audio out = read_audio(dir / output);
    EXPECT_EQ(out.rate, c.rate);
    const sf_count_t expected = c.frames > 0 ? c.frames : decodable_frames(dir / c.input);
    EXPECT_EQ(out.frames(), expected) << "the output is not as long as the audio the input holds";
    // A warning is no failure, and stays with the file in the report.
    const auto report = read_file(dir / "r.json");
    const std::string json(report.begin(), report.end());
    if (c.status == 0 && !c.line.empty()) {
      EXPECT_NE(json.find("\"status\": \"done\""), std::string::npos);
      EXPECT_NE(json.find("\"warnings\": [\"" + c.line), std::string::npos) << json;
    }
  }
}

// A header's claim costs no memory: a 6 KB FLAC that declares an hour, and
// a WAV that declares 1 Hz (each frame a few hours at the coding rate),
// go through lintvale and korvane in an address space far smaller than an
// hour of audio (160 MB at 44.1 kHz) or what a piece of 1 Hz audio
// resampled whole would take.
TEST(audio_files, a_header_that_claims_hours_takes_no_memory_for_them) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit here";
#endif
  temp_dir dir;
  tool(dir, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "whole.flac", "synth", "3", "sine", "440"});
  std::vector<std::uint8_t> claim = read_file(dir / "whole.flac");
  claim.resize(claim.size() / 10);
  const std::uint32_t frames = 3600u * 44100u;
  for (int i = 0; i < 4; ++i)
    claim[8 + 14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frames >> (24 - 8 * i));
  write_file(dir / "claim.flac", claim);
  write_wav(dir / "slow.wav", 1, 2, std::vector<short>(20000, 1000));
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    std::vector<std::string> command = {"-c", "ulimit -v 400000 && exec \"$0\" \"$@\"", program.binary};
    command.insert(command.end(), program.options.begin(), program.options.end());
    command.insert(command.end(), {"-q", "claim.flac", "claim.wav", "slow.wav", "slow.out"});
    const run_result r = run_program({"/bin/sh", command, dir.path, "sh", {}}, run_timeout_ms);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "cannot read input slow.wav: a WAV file of 1 Hz (rates of 1000 to 768000 Hz are read)\n");
    EXPECT_GT(read_audio(dir / "claim.wav").frames(), 0);
    EXPECT_LT(read_audio(dir / "claim.wav").frames(), 44100) << "padded towards the hour its header declares";
  }
}

// A container that cannot be decoded, or has more than two channels, fails
// alone with one line naming what it is; the other pair runs.
TEST(audio_files, an_input_that_cannot_be_decoded_fails_alone_with_one_line) {
  temp_dir dir;
  // A WAV header whole and valid as such, of a codec (0x7777) no decoder knows.
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0x24, 0x10, 0,    0,   'W', 'A',  'V',  'E',  'f', 'm', 't',
                                   ' ', 16,  0,   0,   0,    0x77, 0x77, 2,   0,   0x80, 0xBB, 0,    0,   0,   0xEE,
                                   2,   0,   4,   0,   16,   0,    'd',  'a', 't', 'a',  0,    0x10, 0,   0};
  wav.resize(wav.size() + 0x1000, 0x11);
  write_file(dir / "odd.wav", wav);
  tool(dir, {"sox", "-n", "-r", "48000", "-c", "6", "six.wav", "synth", "0.5", "sine", "440"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "six.wav", "-c:a", "libvorbis", "six.ogg"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "six.wav", "-rf64", "always", "six64.wav"});
  write_file(dir / "good.raw", make_sample_audio(3 * 11520, 5));
  const run_result r = run_all(dir,
                               {"-q", "odd.wav", "odd.out", "six.wav", "six.out", "six.ogg", "six.ogg.out", "six64.wav",
                                "six64.out", "good.raw", "good.out"},
                               {"odd.out", "six.out", "six.ogg.out", "six64.out", "good.out"});
  EXPECT_EQ(r.status, 1);
  const std::string odd = "cannot read input odd.wav: a WAV file that cannot be decoded (";
  ASSERT_EQ(r.err.rfind(odd, 0), 0u) << r.err;
  const std::string rest = r.err.substr(r.err.find('\n') + 1);
  EXPECT_EQ(rest,
            "cannot read input six.wav: a WAV file of 6 channels (only mono and stereo are coded)\n"
            "cannot read input six.ogg: an Ogg Vorbis file of 6 channels (only mono and stereo are coded)\n"
            "cannot read input six64.wav: an RF64 file of 6 channels (only mono and stereo are coded)\n")
      << r.err;
  for (const char* output : {"odd.out", "six.out", "six.ogg.out", "six64.out"}) EXPECT_FALSE(file_exists(dir / output));
  EXPECT_EQ(read_file(dir / "good.out").size(), 3u * 11520);
}

// What a refusal of a format korvane does not read ends with.
const std::string not_read =
    ", which korvane does not read (it reads WAV, RF64, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3; --raw takes any file "
    "as raw PCM)";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Files of formats korvane does not read, made by ffmpeg, sox, gzip and
// Python's zipfile where they can make one and by hand where not, each
// fail alone with one line naming what it is, no output for it, while the
// other pairs run; with --raw they are raw PCM as any file.
TEST(audio_files, an_input_of_a_format_korvane_does_not_read_fails_alone_naming_it) {
  temp_dir dir;
  tool(dir, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "source.wav", "synth", "1", "sine", "440", "sine",
             "660", "gain", "-6"});
  const auto ffmpeg = [](std::vector<std::string> options, const std::string& name) {
    std::vector<std::string> words = {"ffmpeg", "-v", "error", "-i", "source.wav"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(name);
    return words;
  };
  const auto picture = [](const std::string& name) {
    return std::vector<std::string>{"ffmpeg",    "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
                                    "-frames:v", "1",  name};
  };
  write_file(dir / "notes.txt", bytes_of("Takes to redo\n\n1. the intro, too quiet\n2. the bridge\n"));
  write_file(dir / "song.mid", bytes_of(std::string("MThd\0\0\0\6\0\1\0\2\1\xE0MTrk\0\0\0\4\0\xFF\x2F\0", 26)));
  write_file(dir / "song.ape", bytes_of(std::string("MAC \x96\x0F\0\0\x34\0\0\0", 12) + std::string(500, '\x55')));
  write_file(dir / "song.mpc", bytes_of(std::string("MPCKSH\x0E", 7) + std::string(500, '\x33')));
  write_file(dir / "doc.pdf", bytes_of("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"));
  const struct {
    const char* name;               // of the input
    std::vector<std::string> make;  // the command that makes it in dir; none: written above
    std::string seen;               // what its line names
  } cases[] = {
      {"song.m4a", ffmpeg({"-c:a", "aac"}, "song.m4a"), "an MP4 file (M4A, AAC)"},
      {"song.3gp", ffmpeg({"-c:a", "aac"}, "song.3gp"), "a 3GP file"},
      {"song.aac", ffmpeg({"-c:a", "aac", "-f", "adts"}, "song.aac"), "an AAC file (ADTS)"},
      {"tagged.aac",
       ffmpeg({"-c:a", "aac", "-f", "adts", "-write_id3v2", "1", "-metadata", "title=Take 2"}, "tagged.aac"),
       "an AAC file (ADTS) after an ID3v2 tag"},
      {"song.ac3", ffmpeg({"-c:a", "ac3"}, "song.ac3"), "an AC-3 file (Dolby Digital)"},
      {"song.eac3", ffmpeg({"-c:a", "eac3"}, "song.eac3"), "an E-AC-3 file (Dolby Digital Plus)"},
      {"song.dts", ffmpeg({"-c:a", "dca", "-strict", "-2"}, "song.dts"), "a DTS file"},
      {"song.mka", ffmpeg({"-c:a", "libvorbis"}, "song.mka"), "a Matroska file (MKA, MKV)"},
      {"song.webm", ffmpeg({"-c:a", "libopus"}, "song.webm"), "a WebM file"},
      {"song.wma", ffmpeg({"-c:a", "wmav2"}, "song.wma"), "an ASF file (WMA, WMV)"},
      {"song.wv", ffmpeg({"-c:a", "wavpack"}, "song.wv"), "a WavPack file"},
      {"song.au", {"sox", "source.wav", "song.au"}, "a Sun AU file"},
      {"song.w64", {"sox", "source.wav", "song.w64"}, "a Wave64 file (W64)"},
      {"song.ape", {}, "a Monkey's Audio file (APE)"},
      {"song.mpc", {}, "a Musepack file (MPC)"},
      {"song.mid", {}, "a MIDI file"},
      {"cover.png", picture("cover.png"), "a PNG image"},
      {"cover.jpg", picture("cover.jpg"), "a JPEG image"},
      {"cover.gif", picture("cover.gif"), "a GIF image"},
      {"doc.pdf", {}, "a PDF document"},
      {"notes.txt", {}, "a text file"},
      {"notes.zip", {"python3", "-m", "zipfile", "-c", "notes.zip", "notes.txt"}, "a ZIP archive"},
      {"notes.txt.gz", {"gzip", "-k", "notes.txt"}, "a gzip archive"},
  };
  write_file(dir / "good.raw", make_sample_audio(3 * 11520, 6));
  std::vector<std::string> args = {"-q"}, outputs;
  std::string lines;
  for (const auto& c : cases) {
    if (!c.make.empty()) tool(dir, c.make);
    args.insert(args.end(), {c.name, std::string(c.name) + ".out"});
    outputs.push_back(std::string(c.name) + ".out");
    lines += "cannot read input " + std::string(c.name) + ": " + c.seen + not_read + "\n";
  }
  args.insert(args.end(), {"good.raw", "good.out"});
  outputs.push_back("good.out");
  const run_result r = run_all(dir, args, outputs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lines);
  for (const auto& c : cases) EXPECT_FALSE(file_exists(dir / (std::string(c.name) + ".out"))) << c.name;
  EXPECT_EQ(read_file(dir / "good.out").size(), 3u * 11520);
  const run_result as_raw =
      run_all(dir, {"-q", "--raw", "song.m4a", "m4a.out", "notes.txt", "txt.out"}, {"m4a.out", "txt.out"});
  ASSERT_EQ(as_raw.status, 0) << as_raw.err;
  EXPECT_EQ(read_file(dir / "m4a.out").size(), read_file(dir / "song.m4a").size());
  EXPECT_EQ(read_file(dir / "txt.out").size(), read_file(dir / "notes.txt").size());
}

// A WAV, an RF64 or an AIFF whose header cannot be read (sox's and
// ffmpeg's files with a field set to 0, a fmt chunk too short) fails alone
// with one line naming what breaks it, as the formats above.
TEST(audio_files, an_input_whose_wav_or_aiff_header_is_broken_fails_alone_naming_it) {
  temp_dir dir;
  tool(dir, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "source.wav", "synth", "1", "sine", "440"});
  tool(dir, {"sox", "source.wav", "source.aiff"});
  tool(dir, {"ffmpeg", "-v", "error", "-i", "source.wav", "-rf64", "always", "rf64_source.wav"});
  // A copy of a file with the bytes at an offset from its chunk's body (the
  // first chunk of that id) replaced.
  const auto patched = [&](const std::string& from, const char* chunk, std::size_t offset,
                           const std::vector<std::uint8_t>& with) {
    std::vector<std::uint8_t> file = read_file(dir / from);
    const std::string text(file.begin(), file.end());
    const std::size_t at = text.find(chunk, 12);
    EXPECT_NE(at, std::string::npos) << from << " has no " << chunk;
    if (at != std::string::npos) std::copy(with.begin(), with.end(), file.begin() + at + 8 + offset);
    return file;
  };
  // A fmt of 10 bytes (PCM, 2 channels, 44100 Hz, and no more), then data.
  std::vector<std::uint8_t> short_fmt = {'R', 'I', 'F',  'F',  0x2E, 0x10, 0,   0,   'W', 'A',  'V', 'E',  'f',
                                         'm', 't', ' ',  10,   0,    0,    0,   1,   0,   2,    0,   0x44, 0xAC,
                                         0,   0,   0x10, 0xB1, 'd',  'a',  't', 'a', 0,   0x10, 0,   0};
  short_fmt.resize(short_fmt.size() + 0x1000, 0x21);
  const struct {
    const char* name;                // of the input
    std::vector<std::uint8_t> file;  // its bytes
    const char* seen;                // what its line names
  } cases[] = {
      {"no_channels.wav", patched("source.wav", "fmt ", 2, {0, 0}),
       "a WAV file whose header cannot be read (0 channels)"},
      {"no_rate.wav", patched("source.wav", "fmt ", 4, {0, 0, 0, 0}),
       "a WAV file whose header cannot be read (a sample rate of 0 Hz)"},
      {"short_fmt.wav", short_fmt, "a WAV file whose header cannot be read (a fmt chunk of 10 bytes)"},
      {"no_channels.rf64", patched("rf64_source.wav", "fmt ", 2, {0, 0}),
       "an RF64 WAV file whose header cannot be read (0 channels)"},
      {"no_channels.aiff", patched("source.aiff", "COMM", 0, {0, 0}),
       "an AIFF file whose header cannot be read (0 channels)"},
      {"no_rate.aiff", patched("source.aiff", "COMM", 8, std::vector<std::uint8_t>(10, 0)),
       "an AIFF file whose header cannot be read (a sample rate of 0 Hz)"},
  };
  write_file(dir / "good.raw", make_sample_audio(3 * 11520, 7));
  std::vector<std::string> args = {"-q"}, outputs;
  std::string lines;
  for (const auto& c : cases) {
    write_file(dir / c.name, c.file);
    args.insert(args.end(), {c.name, std::string(c.name) + ".out"});
    outputs.push_back(std::string(c.name) + ".out");
    lines += "cannot read input " + std::string(c.name) + ": " + c.seen + "\n";
  }
  args.insert(args.end(), {"rf64_source.wav", "rf64.wav", "good.raw", "good.out"});
  outputs.insert(outputs.end(), {"rf64.wav", "good.out"});
  const run_result r = run_all(dir, args, outputs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, lines);
  for (const auto& c : cases) EXPECT_FALSE(file_exists(dir / (std::string(c.name) + ".out"))) << c.name;
  EXPECT_EQ(read_audio(dir / "rf64.wav").frames(), 44100) << "the RF64 before its change is decoded";
  EXPECT_EQ(read_file(dir / "good.out").size(), 3u * 11520);
}

}  // namespace
