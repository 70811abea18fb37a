// korvane -p as a user runs it: the real coordinator with its real workers,
// both stages of a file at work at once. Its outputs must stay lintvale's,
// lost replies included; a stopped run or a killed worker loses only what it
// must; and its figures are the sums of each worker's round trips, so that on
// every final line E <= T, D <= T and E + D >= T.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "loss_injection.h"
#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one
constexpr std::size_t frame = 11520;
// The display gives each figure to the millisecond: three roundings.
constexpr double display_rounding = 0.002;

program_spec korvane_in(const temp_dir& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
  return {KORVANE_BIN, args, dir.path, "korvane", env};
}

// Inputs in[i].raw of the given sizes in dir (seeds from seed), and the
// arguments that pair each with out[i] after the options given.
std::vector<std::string> write_inputs(const temp_dir& dir, const std::vector<std::size_t>& sizes, std::uint32_t seed,
                                      std::vector<std::string> args) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "in" + std::to_string(i) + ".raw";
    write_file(dir / name, make_sample_audio(sizes[i], seed + static_cast<std::uint32_t>(i)));
    args.push_back(name);
    args.push_back("out" + std::to_string(i));
  }
  return args;
}

// What lintvale writes for the inputs in[i].raw of dir, run in a directory
// of its own; empty for the inputs it cannot take.
std::vector<std::vector<std::uint8_t>> baseline_outputs(const temp_dir& inputs_dir, std::size_t count) {
  temp_dir dir;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < count; ++i) {
    args.push_back(inputs_dir / ("in" + std::to_string(i) + ".raw"));
    args.push_back("out" + std::to_string(i));
  }
  run_program({LINTVALE_BIN, args, dir.path, "lintvale", {}}, run_timeout_ms);
  std::vector<std::vector<std::uint8_t>> outputs;
  for (std::size_t i = 0; i < count; ++i) outputs.push_back(read_file(dir / ("out" + std::to_string(i))));
  return outputs;
}

// The last display line of each of count files: the last line of the
// output that begins with its input's name, in[i].raw, or with name when
// that is given (one file).
std::vector<std::string> final_lines(const std::string& out, std::size_t count, const std::string& name = "") {
  std::vector<std::string> lines(count);
  std::size_t at = 0;
  for (std::size_t next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
    std::string line = out.substr(at, next - at);
    const auto erase = line.rfind("\x1b[2K");
    if (erase != std::string::npos) line = line.substr(erase + 4);
    for (std::size_t i = 0; i < count; ++i)
      if (line.rfind((name.empty() ? "in" + std::to_string(i) + ".raw" : name) + " \t[", 0) == 0) lines[i] = line;
  }
  return lines;
}

// A finished file's line holds its figures in a way that overlapping stages
// allow: each stage within the whole, the two together covering it.
void expect_overlapping_figures(const std::string& line) {
  double e = -1, d = -1, t = -1;
  const auto at = line.find("\tE: ");
  ASSERT_NE(at, std::string::npos) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + at, "\tE: %lfs D: %lfs T: %lfs", &e, &d, &t), 3) << line;
  EXPECT_LE(e, t + display_rounding) << line;
  EXPECT_LE(d, t + display_rounding) << line;
  EXPECT_GE(e + d, t - display_rounding) << line;
}

struct pipeline_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

// Lost replies are asked for again at each worker on its own; the outputs
// stay lintvale's, for empty, short and long inputs side by side.
TEST_F(pipeline_test, outputs_stay_the_baselines_under_lost_replies) {
  const struct {
    const char* what;
    int files;
    int drop_every;  // share of every worker's replies dropped
  } cases[] = {{"16 files", 16, 50}, {"128 files", 128, 50}, {"4 files, much loss", 4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every fifth file empty, the others from under one frame to 120 frames.
    std::vector<std::size_t> sizes;
    const std::size_t lengths[] = {0, 1000, 17280, 120 * frame + 4321, 3 * frame};
    for (int i = 0; i < c.files; ++i) sizes.push_back(lengths[i % 5] + (i % 5 ? static_cast<std::size_t>(i) : 0));
    temp_dir dir;
    const auto args = write_inputs(dir, sizes, 100, {"-p"});
    const auto expected = baseline_outputs(dir, sizes.size());
    const run_result r = run_program(korvane_in(dir, args, drop_replies_environment(c.drop_every)), run_timeout_ms);
    const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    ASSERT_TRUE(r.exited) << tail;
    EXPECT_EQ(r.status, 1) << tail;  // the empty inputs failed
    const auto lines = final_lines(r.out, sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto output = read_file(dir / ("out" + std::to_string(i)));
      if (sizes[i] == 0) {
        EXPECT_FALSE(file_exists(dir / ("out" + std::to_string(i))));
        EXPECT_NE(r.err.find("Error reading frame! - file " + std::to_string(i) + "\n"), std::string::npos);
        EXPECT_NE(lines[i].find("failed"), std::string::npos) << lines[i];
        continue;
      }
      EXPECT_EQ(output.size(), sizes[i]);
      EXPECT_TRUE(output == expected[i]) << "output differs from lintvale's";
      expect_overlapping_figures(lines[i]);
    }
  }
}

// With a window of W frames at each worker, lost, doubled and late requests
// and replies, both ways, change nothing of the outputs: each worker codes
// its frames in order, and the relay stores each decoded frame in its place.
TEST_F(pipeline_test, outputs_stay_the_baselines_in_a_window_under_loss_duplication_and_reordering) {
  const struct {
    const char* what;
    int files;
    const char* window;  // --window
    int every;           // of every this many datagrams one lost, one doubled, one late
  } cases[] = {
      {"8 files, W 16", 8, "16", 20}, {"3 files, W 2", 3, "2", 20}, {"2 files, W 16, more disorder", 2, "16", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // From under one frame to 60 frames, a short last frame in most.
    std::vector<std::size_t> sizes;
    const std::size_t lengths[] = {60 * frame + 99, 1000, 17280, 40 * frame, 3 * frame + 5};
    for (int i = 0; i < c.files; ++i) sizes.push_back(lengths[i % 5] + static_cast<std::size_t>(i));
    temp_dir dir;
    const auto args = write_inputs(dir, sizes, 500, {"-p", "--window", c.window});
    const auto expected = baseline_outputs(dir, sizes.size());
    const run_result r = run_program(korvane_in(dir, args, disorder_environment(c.every)), run_timeout_ms);
    const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    ASSERT_TRUE(r.exited) << tail;
    EXPECT_EQ(r.status, 0) << tail << r.err;
    const auto lines = final_lines(r.out, sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto output = read_file(dir / ("out" + std::to_string(i)));
      EXPECT_EQ(output.size(), sizes[i]);
      EXPECT_TRUE(output == expected[i]) << "output differs from lintvale's";
      expect_overlapping_figures(lines[i]);
    }
  }
}

// A run stopped by SIGINT keeps the outputs of the files that had ended and
// writes no other; a killed worker, encoder or decoder, fails only its own
// file, and the run goes on to its end, also with a window of 16 frames at
// each worker. No worker is left either way.
TEST_F(pipeline_test, a_stop_or_a_killed_worker_loses_only_what_it_must) {
  // L long (300 s), S short (two and a half frames).
  const std::string layout = "LSSLSLSSL";
  constexpr int victim = 5;  // a long file
  std::vector<std::size_t> sizes;
  for (const char kind : layout) sizes.push_back(kind == 'L' ? 300 * 48000 * 4 : 2 * frame + frame / 2);
  temp_dir inputs_dir;
  const auto names = write_inputs(inputs_dir, sizes, 300, {"-p"});
  const auto expected = baseline_outputs(inputs_dir, sizes.size());
  const struct {
    const char* what;
    const char* worker;   // the program of the victim's worker killed; null: SIGINT to korvane
    bool window;          // with --window 16; otherwise --window 1, one frame at each worker, so that the
                          // long files take many more round trips than the short ones
    int status;           // the run's exit status
    std::string message;  // the line that tells what ended
  } cases[] = {
      {"SIGINT", nullptr, false, 130, "stopped by signal 2 (Interrupt): workers stopped\n"},
      {"a decoder killed", "mirrel", false, 1,
       "worker mirrel 5 (in5.raw) was killed by signal 9 (Killed) before its file was done\n"},
      {"an encoder killed", "tessick", false, 1,
       "worker tessick 5 (in5.raw) was killed by signal 9 (Killed) before its file was done\n"},
      {"a decoder killed mid-window", "mirrel", true, 1,
       "worker mirrel 5 (in5.raw) was killed by signal 9 (Killed) before its file was done\n"},
      {"an encoder killed mid-window", "tessick", true, 1,
       "worker tessick 5 (in5.raw) was killed by signal 9 (Killed) before its file was done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::vector<std::string> args = names;
    for (std::size_t a = 1; a < args.size(); a += 2) args[a] = inputs_dir / args[a];
    args.insert(args.begin() + 1, {"--window", c.window ? "16" : "1"});
    // The victim's worker ends itself at a request well into its file (with
    // a window, while several of its frames are out to it); the long files
    // take thousands of requests more.
    const auto env = c.worker ? kill_at_request_environment(c.worker, victim, 40) : std::vector<std::string>{};
    child_process run = start_program(korvane_in(dir, args, env), dir, "run");
    if (!c.worker) {
      // Stopped once every short file has been written whole.
      poll_until(
          [&] {
            if (has_ended(run)) return true;
            std::size_t written = 0, shorts = 0;
            for (std::size_t i = 0; i < layout.size(); ++i)
              if (layout[i] == 'S') {
                ++shorts;
                written += read_file(dir / ("out" + std::to_string(i))).size() == sizes[i];
              }
            return written == shorts;
          },
          run_timeout_ms, "every short file to be written");
      ASSERT_FALSE(has_ended(run));
      signal_child(run, SIGINT);
    }
    const run_result& r = wait_for(run, run_timeout_ms);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_TRUE(r.exited) << tail;
    EXPECT_EQ(r.status, c.status) << tail;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(coordinator_workers_alive().empty());
    const auto lines = final_lines(r.out, layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string output = dir / ("out" + std::to_string(i));
      const bool lost = layout[i] == 'L' && (!c.worker || static_cast<int>(i) == victim);
      if (lost) {
        EXPECT_FALSE(file_exists(output));
        EXPECT_EQ(lines[i].find(" T: "), std::string::npos) << lines[i];
      } else {
        EXPECT_TRUE(read_file(output) == expected[i]) << "output differs from lintvale's";
        expect_overlapping_figures(lines[i]);
      }
    }
  }
}

// The options before the pairs as Unix tools take them, in the pipelined
// mode: -p and --pipeline, -- before a path that begins with '-', ./-x, an
// unknown option refused with one line naming it and status 2, and an odd
// number of paths answered with the usage line on standard error, status 2.
TEST_F(pipeline_test, options_come_before_the_pairs) {
  temp_dir dir;
  const std::size_t size = 4 * frame + 100;
  write_file(dir / "in0.raw", make_sample_audio(size, 7));
  write_file(dir / "-x.raw", make_sample_audio(size, 7));
  const auto expected = baseline_outputs(dir, 1);
  const std::string usage = "Usage: korvane input1 output1 input2 output2 ... \n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;     // standard output, when it is fixed
    std::string err;     // standard error
    const char* output;  // the output file a run writes, or null
    const char* input;   // its input's name on the display
  } cases[] = {
      {{"-p", "in0.raw", "a.out"}, 0, "", "", "a.out", "in0.raw"},
      {{"--pipeline", "in0.raw", "b.out"}, 0, "", "", "b.out", "in0.raw"},
      {{"-p", "--", "-x.raw", "c.out"}, 0, "", "", "c.out", "-x.raw"},
      {{"--pipeline", "./-x.raw", "d.out"}, 0, "", "", "d.out", "-x.raw"},
      {{"-p", "-x.raw", "e.out"}, 2, "", "korvane: unknown option: -x\n", nullptr, nullptr},
      {{"-p", "--fast", "in0.raw", "f.out"}, 2, "", "korvane: unknown option: --fast\n", nullptr, nullptr},
      {{"--pipeline", "in0.raw"}, 2, "", usage, nullptr, nullptr},
      {{"-p"}, 2, "", usage, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const run_result r = run_program(korvane_in(dir, c.args), run_timeout_ms);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, c.err);
    if (c.output) {
      EXPECT_TRUE(read_file(dir / c.output) == expected[0]) << "output differs from lintvale's";
      expect_overlapping_figures(final_lines(r.out, 1, c.input)[0]);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
  EXPECT_FALSE(file_exists(dir / "e.out"));
  EXPECT_FALSE(file_exists(dir / "f.out"));
}

}  // namespace
