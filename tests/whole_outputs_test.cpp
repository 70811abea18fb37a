// Outputs appear whole or not at all, in both programs as a user runs them:
// each is built in a hidden temporary file beside its name and renamed over
// it once its last frame is written. A full disk, an output directory that
// cannot be written and a stop in mid-run leave no partial output and no
// temporary file, and an earlier file of the output's name stays as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

struct program_case {
  const char* name;    // argument 0
  const char* binary;  // path
  bool coordinator;    // korvane (which ends with 128 + a stop signal), not lintvale (ended by it)
};
const program_case both_programs[] = {{"korvane", KORVANE_BIN, true}, {"lintvale", LINTVALE_BIN, false}};

// Both programs print their failure lines on standard error.
const std::string& failure_lines(const program_case&, const run_result& r) { return r.err; }

// A small tmpfs of its own at a fresh directory, in this test's mount
// namespace (the suite's isolate gives it one), unmounted when it goes.
struct small_disk {
  temp_dir dir;          // the mount point
  bool mounted = false;  // false where mounting is not allowed
  small_disk(const char* options, unsigned long flags = 0) {
    mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", flags, options) == 0;
  }
  ~small_disk() {
    if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// The names in dir that start with '.', but "." and "..": temporary files left.
std::vector<std::string> hidden_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name[0] == '.') names.push_back(name);
  }
  closedir(d);
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// Waits until the temporary file of output (in dir) holds some bytes and the
// file done_first exists: the run is in the middle of output. False when the
// run ends first.
bool wait_for_mid_run(child_process& run, const std::string& dir, const std::string& output,
                      const std::string& done_first) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
  while (std::chrono::steady_clock::now() < deadline && !has_ended(run)) {
    bool partial = false;
    for (const std::string& name : hidden_files(dir)) {
      struct stat st {};
      if (name.rfind("." + output + ".", 0) == 0 && stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
        partial = true;
    }
    if (partial && file_exists(dir + "/" + done_first)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!has_ended(run))
    ADD_FAILURE() << "timeout: waited " << run_timeout_ms / 1000 << " s for the middle of " << output;
  return false;
}

// What lintvale writes for input alone.
std::vector<std::uint8_t> baseline_of(const std::string& input) {
  temp_dir dir;
  const run_result r = run_program({LINTVALE_BIN, {input, "out"}, dir.path, "lintvale", {}}, run_timeout_ms);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir / "out");
}

// A sparse input of bytes zeros: long enough to be stopped in its middle.
void write_sparse(const std::string& path, std::int64_t bytes) {
  write_file(path, {});
  ASSERT_EQ(truncate(path.c_str(), bytes), 0);
}

}  // namespace

TEST(whole_outputs, a_full_disk_fails_only_the_file_that_did_not_fit_and_leaves_the_earlier_file_as_it_was) {
  temp_dir inputs;
  write_file(inputs / "small.raw", make_sample_audio(20 * 11520, 191));
  write_file(inputs / "big.raw", make_sample_audio(500 * 11520, 192));  // 5.8 MB
  const std::vector<std::uint8_t> expected = baseline_of(inputs / "small.raw");
  const std::vector<std::uint8_t> earlier(100000, 0xAB);
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    small_disk disk("size=3m");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    write_file(disk.dir / "keep.raw", earlier);
    // The file that fits is written beside its input, off the small disk:
    // whichever file's writes come first, only big.raw's output meets the
    // full disk.
    temp_dir roomy;
    const run_result r =
        run_program({program.binary,
                     {"--keep-paths", inputs / "small.raw", roomy / "small.out", inputs / "big.raw", "keep.raw"},
                     disk.dir.path,
                     program.name,
                     {}},
                    run_timeout_ms);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(failure_lines(program, r).find("cannot write output keep.raw: No space left on device\n"),
              std::string::npos)
        << failure_lines(program, r);
    EXPECT_TRUE(read_file(disk.dir / "keep.raw") == earlier) << "the earlier keep.raw was touched";
    EXPECT_TRUE(read_file(roomy / "small.out") == expected) << "the file that fits differs from lintvale's";
    EXPECT_TRUE(hidden_files(disk.dir.path).empty()) << joined(hidden_files(disk.dir.path));
  }
}

TEST(whole_outputs, an_output_directory_that_cannot_be_written_fails_its_file_before_its_first_frame) {
  temp_dir inputs;
  write_file(inputs / "in.raw", make_sample_audio(30 * 11520, 193));
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    small_disk disk("size=1m", MS_RDONLY);
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const run_result r =
        run_program({program.binary, {inputs / "in.raw", "a.out"}, disk.dir.path, program.name, {}}, run_timeout_ms);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(failure_lines(program, r).find("cannot write output a.out: Read-only file system\n"), std::string::npos)
        << failure_lines(program, r);
    // No frame ran: its last line shows nothing done, failed.
    const auto last_line = r.out.substr(r.out.rfind("in.raw \t["));
    EXPECT_NE(last_line.find("] 0% "), std::string::npos) << last_line;
    EXPECT_NE(last_line.find("s failed"), std::string::npos) << last_line;
  }
}

TEST(whole_outputs, a_stop_in_mid_run_leaves_no_partial_output_and_no_temporary_file) {
  temp_dir inputs;
  write_file(inputs / "small.raw", make_sample_audio(3 * 11520, 194));
  write_sparse(inputs / "long.raw", 400000000);
  const std::vector<std::uint8_t> expected = baseline_of(inputs / "small.raw");
  const std::vector<std::uint8_t> earlier(5000, 0xCD);
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    temp_dir dir;
    write_file(dir / "long.out", earlier);
    child_process run = start_program({program.binary,
                                       {inputs / "small.raw", "small.out", inputs / "long.raw", "long.out"},
                                       dir.path,
                                       program.name,
                                       {}},
                                      dir, "run");
    ASSERT_TRUE(wait_for_mid_run(run, dir.path, "long.out", "small.out")) << "the run ended before its middle";
    signal_child(run, SIGINT);
    const run_result& r = wait_for(run, run_timeout_ms);
    if (program.coordinator) {
      ASSERT_TRUE(r.exited) << r.out;
      EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
    } else {
      // lintvale ends by the signal itself, as it always has.
      EXPECT_FALSE(r.exited);
      EXPECT_EQ(r.status, SIGINT);
    }
    EXPECT_TRUE(read_file(dir / "small.out") == expected) << "the file finished before the stop lost its output";
    EXPECT_TRUE(read_file(dir / "long.out") == earlier) << "the earlier long.out was touched";
    std::vector<std::string> left = hidden_files(dir.path);
    EXPECT_TRUE(left.empty()) << joined(left);
    EXPECT_TRUE(coordinator_workers_alive().empty());
  }
}

// Every legal output name works: one of 248 to 255 bytes, whose ".NAME." and
// six characters would pass the longest name a directory takes, is built
// under a shorter hidden name in the same directory.
TEST(whole_outputs, outputs_whose_names_are_up_to_the_longest_a_directory_takes_are_written) {
  temp_dir inputs;
  write_file(inputs / "in.raw", make_sample_audio(3 * 11520 + 5, 195));
  const std::vector<std::uint8_t> expected = baseline_of(inputs / "in.raw");
  for (const auto& program : both_programs) {
    for (const std::size_t length : {std::size_t{247}, std::size_t{248}, std::size_t{251}, std::size_t{255}}) {
      SCOPED_TRACE(std::string(program.name) + ", a name of " + std::to_string(length) + " bytes");
      temp_dir dir;
      const std::string name = std::string(length - 4, 'n') + ".out";
      const run_result r =
          run_program({program.binary, {inputs / "in.raw", name}, dir.path, program.name, {}}, run_timeout_ms);
      ASSERT_TRUE(r.exited) << r.out << r.err;
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(dir / name) == expected) << "the output differs from lintvale's";
      EXPECT_TRUE(hidden_files(dir.path).empty()) << joined(hidden_files(dir.path));
    }
  }
}

// An output that is a symbolic link is written through it, as cp and a
// shell's > write: the file it leads to (made when it is not there yet) gets
// the output and the link stays a link. An existing output keeps its mode.
TEST(whole_outputs, an_output_link_is_written_through_and_an_existing_output_keeps_its_mode) {
  temp_dir inputs;
  write_file(inputs / "in.raw", make_sample_audio(2 * 11520 + 3, 196));
  const std::vector<std::uint8_t> expected = baseline_of(inputs / "in.raw");
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "kept").c_str(), 0755), 0);
    write_file(dir / "kept/target.out", std::vector<std::uint8_t>(100, 1));
    ASSERT_EQ(chmod((dir / "kept/target.out").c_str(), 0600), 0);
    ASSERT_EQ(symlink("kept/target.out", (dir / "link.out").c_str()), 0);
    ASSERT_EQ(symlink("kept/made.out", (dir / "new-link.out").c_str()), 0);  // kept/made.out is not made yet
    write_file(dir / "plain.out", std::vector<std::uint8_t>(100, 2));
    ASSERT_EQ(chmod((dir / "plain.out").c_str(), 0640), 0);
    const std::string in = inputs / "in.raw";
    const run_result r =
        run_program({program.binary, {in, "link.out", in, "new-link.out", in, "plain.out"}, dir.path, program.name, {}},
                    run_timeout_ms);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* link : {"link.out", "new-link.out"}) {
      struct stat st {};
      ASSERT_EQ(lstat((dir / link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is no longer a link";
    }
    EXPECT_TRUE(read_file(dir / "kept/target.out") == expected) << "the link's target did not get the output";
    EXPECT_TRUE(read_file(dir / "kept/made.out") == expected) << "the file a link leads to was not made";
    EXPECT_TRUE(read_file(dir / "plain.out") == expected);
    const struct {
      const char* name;  // an output
      mode_t mode;       // its permission bits after the run
    } modes[] = {{"kept/target.out", 0600}, {"plain.out", 0640}};
    for (const auto& m : modes) {
      struct stat st {};
      ASSERT_EQ(stat((dir / m.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, m.mode) << m.name;
    }
    EXPECT_TRUE(hidden_files(dir.path).empty()) << joined(hidden_files(dir.path));
    EXPECT_TRUE(hidden_files(dir / "kept").empty()) << joined(hidden_files(dir / "kept"));
  }
}
