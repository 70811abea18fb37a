// An input that changes while it is read fails only its own file, with one
// line naming the input and what happened, in both programs as a user runs
// them; the other files go through and no output of it is left.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

// True once the temporary output of output in dir holds some bytes: the
// run is reading its input; false when the run ends first.
bool wait_for_partial_output(child_process& run, const std::string& dir, const std::string& output) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
  while (std::chrono::steady_clock::now() < deadline && !has_ended(run)) {
    if (DIR* d = opendir(dir.c_str())) {
      bool partial = false;
      while (const dirent* e = readdir(d)) {
        struct stat st {};
        const std::string name = e->d_name;
        if (name.rfind("." + output + ".", 0) == 0 && stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
          partial = true;
      }
      closedir(d);
      if (partial) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!has_ended(run))
    ADD_FAILURE() << "timeout: waited " << run_timeout_ms / 1000 << " s for a partial output of " << output;
  return false;
}

// Lines of text that hold part.
int lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    if (text.substr(at, next - at).find(part) != std::string::npos) ++count;
  return count;
}

}  // namespace

// Raw PCM and a decoded container alike: the MP3, ten minutes of a CBR
// stream without a header frame (one short file's frames over and over),
// is cut, or replaced by mv, while its first frames are through.
TEST(changing_input, an_input_cut_short_mid_run_fails_only_its_own_file_with_one_line) {
  temp_dir made;
  write_file(made / "short.raw", make_sample_audio(3 * 192000, 203));
  const run_result mp3 = run_program({"/usr/bin/env",
                                      {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                                       "short.raw", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0",
                                       "short.mp3"},
                                      made.path, "env", {}});
  ASSERT_EQ(mp3.status, 0) << "ffmpeg (scripts/install-deps installs it): " << mp3.err;
  const std::vector<std::uint8_t> piece = read_file(made / "short.mp3");
  std::vector<std::uint8_t> long_mp3;
  for (int i = 0; i < 200; ++i) long_mp3.insert(long_mp3.end(), piece.begin(), piece.end());
  const auto cut = [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100000), 0); };
  const auto moved_over = [](const std::string& path) {
    write_file(path + ".new", read_file(path));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  };
  const struct {
    const char* name;  // the input changed
    std::function<void(const std::string&)> make;
    std::function<void(const std::string&)> change;
    std::string line;  // what follows "cannot read input NAME: "
  } inputs[] = {{"long.raw",
                 [](const std::string& path) {
                   write_file(path, {});
                   ASSERT_EQ(truncate(path.c_str(), 400000000), 0);
                 },
                 cut, "it shrank from 400000000 to 100000 bytes during the run"},
                {"long.mp3", [&](const std::string& path) { write_file(path, long_mp3); }, cut,
                 "it shrank from " + std::to_string(long_mp3.size()) + " to 100000 bytes during the run"},
                {"long.mp3", [&](const std::string& path) { write_file(path, long_mp3); }, moved_over,
                 "it was replaced during the run"}};
  const struct {
    const char* name;    // argument 0
    const char* binary;  // path
  } programs[] = {{"korvane", KORVANE_BIN}, {"lintvale", LINTVALE_BIN}};
  for (const auto& program : programs) {
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(program.name) + ", " + input.name + ": " + input.line);
      temp_dir dir;
      write_file(dir / "small.raw", make_sample_audio(5 * 11520 + 100, 201));
      input.make(dir / input.name);
      const run_result alone = run_program({LINTVALE_BIN, {"small.raw", "alone.out"}, dir.path, "lintvale", {}});
      ASSERT_EQ(alone.status, 0);
      // lintvale takes its files in turn: the long one first, so that it is cut in mid-run.
      child_process run = start_program(
          {program.binary, {input.name, "long.out", "small.raw", "small.out"}, dir.path, program.name, {}}, dir, "run");
      ASSERT_TRUE(wait_for_partial_output(run, dir.path, "long.out")) << "the run ended before its middle";
      input.change(dir / input.name);
      const run_result& r = wait_for(run, run_timeout_ms);
      ASSERT_TRUE(r.exited) << r.out << r.err;
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string& lines = r.err;  // both programs' failure lines
      EXPECT_NE(lines.find("cannot read input " + std::string(input.name) + ": " + input.line + "\n"), std::string::npos)
          << lines;
      EXPECT_EQ(lines_with(lines, std::string(input.name) + ":"), 1) << lines;
      EXPECT_FALSE(file_exists(dir / "long.out"));
      EXPECT_TRUE(read_file(dir / "small.out") == read_file(dir / "alone.out"));
    }
  }
}

// An input read whole before its frames go (48 frames or fewer in korvane, 64
// in lintvale) is looked at once more before its output takes its name: a
// change after its last read fails the file with one line and leaves no
// output. The change is made while the first write to the output's temporary
// file is held at a gate, after the input has been read.
TEST(changing_input, a_short_input_changed_after_its_last_read_fails_its_file_with_one_line) {
  const std::int64_t size = 40 * 11520;
  const std::string from = std::to_string(size);
  const struct {
    const char* name;                                // the change
    std::function<void(const std::string&)> change;  // makes it, given the input's path
    std::string line;                                // what follows "cannot read input in.raw: "
  } changes[] = {
      {"grown",
       [](const std::string& path) {
         std::FILE* f = std::fopen(path.c_str(), "ab");
         const std::vector<std::uint8_t> more(115200, 7);
         std::fwrite(more.data(), 1, more.size(), f);
         std::fclose(f);
       },
       "it grew from " + from + " to " + std::to_string(size + 115200) + " bytes during the run"},
      {"cut", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); },
       "it shrank from " + from + " to 1000 bytes during the run"},
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, "it was removed during the run"},
      {"replaced by mv",
       [](const std::string& path) {
         write_file(path + ".new", read_file(path));
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       },
       "it was replaced during the run"},
      {"rewritten in place, its size kept",
       [](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         const int fd = open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::uint8_t byte = 0x55;
         ASSERT_EQ(pwrite(fd, &byte, 1, 5000), 1);
         // Its modification time moves on whatever the clock's grain.
         const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       },
       "it was changed during the run"},
  };
  const struct {
    const char* name;    // argument 0
    const char* binary;  // path
  } programs[] = {{"korvane", KORVANE_BIN}, {"lintvale", LINTVALE_BIN}};
  std::string preload = HOLD_FIRST_WRITE_LIB;
  if (!std::string(SANITIZER_RUNTIME_LIB).empty()) preload = std::string(SANITIZER_RUNTIME_LIB) + ":" + preload;
  for (const auto& program : programs) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(program.name) + ", input " + c.name);
      temp_dir dir;
      write_file(dir / "in.raw", make_sample_audio(static_cast<std::size_t>(size), 202));
      child_process run = start_program(
          {program.binary, {"in.raw", "in.out"}, dir.path, program.name, {"LD_PRELOAD=" + preload}}, dir, "run");
      ASSERT_TRUE(poll_until([&] { return file_exists(dir / "writing") || has_ended(run); }, run_timeout_ms,
                             "the first write of in.out's temporary file"));
      ASSERT_FALSE(has_ended(run)) << wait_for(run, run_timeout_ms).err;
      c.change(dir / "in.raw");
      write_file(dir / "release", {});
      const run_result& r = wait_for(run, run_timeout_ms);
      ASSERT_TRUE(r.exited) << r.out << r.err;
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("cannot read input in.raw: " + c.line + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(lines_with(r.err, "in.raw"), 1) << r.err;
      EXPECT_FALSE(file_exists(dir / "in.out"));
      if (DIR* d = opendir(dir.path.c_str())) {
        while (const dirent* e = readdir(d))
          EXPECT_NE(std::string(e->d_name).rfind(".in.out.", 0), 0u) << "a temporary file is left: " << e->d_name;
        closedir(d);
      }
    }
  }
}
