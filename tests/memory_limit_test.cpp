// korvane under a memory limit (`ulimit -v` in the test's own child): a
// thread that cannot be made, or memory that runs out, never aborts the
// run; at the address space a run of 16 files needs, it goes through. And
// the reports' figure of peak memory, against what the processes held.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

struct memory_limit_test : ::testing::Test {
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
  }
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

struct limit_case {
  int files;          // pairs of the run
  std::size_t bytes;  // bytes of each input (a little more for each later one)
  int limit_kib;      // ulimit -v
  bool must_succeed;  // enough room: every file goes through; otherwise failed files are allowed
};

const limit_case cases[] = {
    {16, 2 * 192000, 48000, true},  // korvane needs about 30 MB for these; its libraries load from 10 MB
    {1, 2 * 192000, 10000, false}, {16, 2 * 192000, 14000, false}, {16, 2 * 192000, 24000, false},
    {128, 192000, 40000, false},   {128, 192000, 80000, false},
};

TEST_F(memory_limit_test, a_memory_limit_never_aborts_the_run) {
  for (const limit_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files at ulimit -v " + std::to_string(c.limit_kib));
    temp_dir dir;
    std::vector<std::string> args, baseline_args;
    for (int i = 0; i < c.files; ++i) {
      const std::string name = "in" + std::to_string(i) + ".raw";
      write_file(dir / name, make_sample_audio(c.bytes + 4 * 100 * static_cast<std::size_t>(i),
                                               static_cast<std::uint32_t>(80 + i)));
      args.push_back(name);
      args.push_back("out" + std::to_string(i));
      baseline_args.push_back(dir / name);
      baseline_args.push_back("out" + std::to_string(i));
    }
    temp_dir baseline;
    const run_result b = run_program({LINTVALE_BIN, baseline_args, baseline.path, "lintvale", {}}, run_timeout_ms);
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<std::string> command = {"-c", "ulimit -v " + std::to_string(c.limit_kib) + " && exec \"$0\" \"$@\"",
                                        KORVANE_BIN};
    command.insert(command.end(), args.begin(), args.end());
    const run_result r = run_program({"/bin/sh", command, dir.path, "sh", {}}, run_timeout_ms);
    const std::string tail = r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << tail << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    if (c.must_succeed) {
      EXPECT_EQ(r.status, 0) << tail;
    } else {
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << tail << r.err;
      if (r.status == 1) {
        EXPECT_FALSE(r.err.empty()) << "a failure without a line";
      }
    }
    // Whatever was written is whole.
    int written = 0;
    for (int i = 0; i < c.files; ++i) {
      const std::string output = "out" + std::to_string(i);
      if (!file_exists(dir / output)) continue;
      ++written;
      EXPECT_TRUE(read_file(dir / output) == read_file(baseline / output)) << output << ": differs from lintvale's";
    }
    if (r.status == 0) {
      EXPECT_EQ(written, c.files);
    }
  }
}

// lintvale under limits from too small to load its libraries up to enough:
// never an abort. Status 127 is the system's loader failing to map a
// library, before lintvale runs at all; 1 comes with a line; whatever it
// wrote is whole, and no temporary output is left behind.
TEST_F(memory_limit_test, lintvale_never_aborts_under_a_memory_limit) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(2 * 192000 + 6, 77));
  temp_dir baseline;
  const run_result b =
      run_program({LINTVALE_BIN, {dir / "in.raw", "out"}, baseline.path, "lintvale", {}}, run_timeout_ms);
  ASSERT_EQ(b.status, 0) << b.err;
  int ran = 0;
  for (int limit_kib = 5000; limit_kib <= 16000; limit_kib += 500) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit_kib));
    std::filesystem::remove(dir / "out");
    const std::vector<std::string> command = {
        "-c", "ulimit -v " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\"", LINTVALE_BIN, "-q", "in.raw", "out"};
    const run_result r = run_program({"/bin/sh", command, dir.path, "sh", {}}, run_timeout_ms);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 127) << r.status << "\n" << r.err;
    if (r.status == 1) {
      EXPECT_FALSE(r.err.empty()) << "a failure without a line";
    }
    if (r.status != 127) ++ran;
    if (file_exists(dir / "out")) {
      EXPECT_TRUE(read_file(dir / "out") == read_file(baseline / "out")) << "not whole";
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << "left: " << entry.path();
  }
  EXPECT_GT(ran, 0) << "no limit let lintvale start: the case proves nothing";
}

// The peak memory of korvane's report is what a memory limit holds the run
// to: korvane's own peak and what its workers hold of their own, each
// library page once; never the workers' whole resident sets summed, in each
// of which the libraries they all share (libc at least, more than 1 MiB)
// count again. Each process's own peak is told by a preloaded library as it
// exits. Not under a memory limit: also in the sanitizer trees.
struct peak_memory_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

TEST_F(peak_memory_test, the_figure_counts_the_shared_pages_once) {
  const int files = 32;
  temp_dir dir;
  std::vector<std::string> args = {"-q", "--json", "r.json"};
  for (int i = 0; i < files; ++i) {
    const std::string name = "in" + std::to_string(i) + ".raw";
    write_file(dir / name, make_sample_audio(2 * 192000, static_cast<std::uint32_t>(500 + i)));
    args.push_back(name);
    args.push_back("out" + std::to_string(i));
  }
  std::string preload = REPORT_PEAK_MEMORY_LIB;
  if (!std::string(SANITIZER_RUNTIME_LIB).empty()) preload = std::string(SANITIZER_RUNTIME_LIB) + ":" + preload;
  const run_result r = run_program(
      {KORVANE_BIN, args, dir.path, "korvane", {"LD_PRELOAD=" + preload, "REPORT_PEAK_MEMORY_FILE=" + (dir / "peaks")}},
      run_timeout_ms);
  ASSERT_EQ(r.status, 0) << r.err;
  long long korvane_kib = -1, workers_kib = 0;
  int workers = 0;
  const std::vector<std::uint8_t> told = read_file(dir / "peaks");
  std::istringstream peaks(std::string(told.begin(), told.end()));
  for (std::string name; peaks >> name;) {
    long long kib = -1;
    peaks >> kib;
    if (name == "korvane") {
      korvane_kib = kib;
    } else {
      workers_kib += kib;
      ++workers;
    }
  }
  ASSERT_GT(korvane_kib, 0) << "korvane told no peak";
  ASSERT_EQ(workers, 2 * files) << "not every worker told its peak";
  const char* script = "import json, sys; print(json.load(open(sys.argv[1]))['peak_memory_bytes'])";
  const run_result figure = run_program({"/usr/bin/env", {"python3", "-c", script, dir / "r.json"}, "", "env", {}});
  ASSERT_EQ(figure.status, 0) << figure.err;
  const long long reported = std::stoll(figure.out);
  EXPECT_GE(reported, korvane_kib * 1024) << "below korvane's own peak";
  EXPECT_LT(reported, (korvane_kib + workers_kib - 1024LL * workers) * 1024)
      << "the workers' shared pages counted once per worker: korvane " << korvane_kib << " KiB, workers " << workers_kib
      << " KiB in all";
}

}  // namespace
