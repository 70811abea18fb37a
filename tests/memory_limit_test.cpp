// korvane under a memory limit (`ulimit -v` in the test's own child): a
// thread that cannot be made, or memory that runs out, never aborts the
// run; at the address space a run of 16 files needs, it goes through; where
// memory runs out part-way the run still ends as every failed run does. And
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

// One file of a run's report as python3's json and csv modules read it back.
struct reported_file {
  std::string input, output, status, reason;
};

// "x" and the hex digits of a text's bytes, back to the text.
std::string unhex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 1; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Reads json_path and csv_path with python3, which checks that they agree
// on every file and that the run's counts add up; exit_status is the run's.
// Texts come back hex-encoded, so that no quoting of this test's own can
// hide a fault. Empty, after a failure of the test, when they do not read.
std::vector<reported_file> read_reports(const std::string& json_path, const std::string& csv_path, int& exit_status) {
  const char* script = R"(
import csv, json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    run = json.load(f)
with open(sys.argv[2], encoding="utf-8", newline="") as f:
    rows = list(csv.DictReader(f))
files = run["files"]
assert len(rows) == len(files), (len(rows), len(files))
for f, row in zip(files, rows):
    for key in ("input", "output", "status"):
        assert row[key] == f[key], (key, row[key], f[key])
    assert row["reason"] == (f["reason"] or ""), (row["reason"], f["reason"])
    assert row["exit_status"] == str(run["exit_status"]), row["exit_status"]
failed = sum(f["status"] == "failed" for f in files)
assert run["files_failed"] == failed and run["files_done"] == len(files) - failed, run
h = lambda s: "x" + s.encode("utf-8").hex()
print(run["exit_status"])
for f in files:
    print(h(f["input"]), h(f["output"]), f["status"], h(f["reason"] or ""))
)";
  const run_result r = run_program({"/usr/bin/env", {"python3", "-c", script, json_path, csv_path}, "", "env", {}});
  EXPECT_EQ(r.status, 0) << "python3 could not read the reports back:\n" << r.err;
  std::vector<reported_file> files;
  if (r.status != 0) return files;
  std::istringstream lines(r.out);
  lines >> exit_status;
  for (std::string input, output, status, reason; lines >> input >> output >> status >> reason;)
    files.push_back({unhex(input), unhex(output), status, unhex(reason)});
  return files;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Limits that leave korvane room to start but not for its 128 files, each
// reaching other places: an output's piece, a ring, a loader's open of a file.
const int part_way_limits_kib[] = {20000, 30000, 60000, 100000};

// Memory that runs out part-way through 128 files: whichever files it
// reaches fail, the others go through, and the run ends as a failed run
// does: status 1 and the one line "korvane: out of memory" (not two lines
// run together), no temporary output left (korvane's are hidden files beside
// the outputs), and both reports, which name every file: a file done has its
// whole output, a failed one none and its reason.
TEST_F(memory_limit_test, running_out_part_way_leaves_the_reports_and_no_temporary_output) {
  const int files = 128;
  temp_dir inputs;
  std::vector<std::string> pairs;
  for (int i = 0; i < files; ++i) {
    const std::string input = inputs / ("in" + std::to_string(i) + ".raw");
    write_file(input,
               make_sample_audio(192000 + 4 * 100 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(300 + i)));
    pairs.push_back(input);
    pairs.push_back("out" + std::to_string(i));
  }
  temp_dir baseline;
  const run_result b = run_program({LINTVALE_BIN, pairs, baseline.path, "lintvale", {}}, run_timeout_ms);
  ASSERT_EQ(b.status, 0) << b.err;
  int runs_part_way = 0;
  for (const int limit_kib : part_way_limits_kib) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit_kib));
    temp_dir dir;
    std::vector<std::string> command = {
        "-c",        "ulimit -v " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\"",
        KORVANE_BIN, "-q",
        "--json",    "r.json",
        "--csv",     "r.csv"};
    command.insert(command.end(), pairs.begin(), pairs.end());
    const run_result r = run_program({"/bin/sh", command, dir.path, "sh", {}}, run_timeout_ms);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    int memory_lines = 0;
    for (const std::string& line : lines_of(r.err)) {
      if (line.find("out of memory") == std::string::npos) continue;
      ++memory_lines;
      EXPECT_EQ(line, "korvane: out of memory");
    }
    EXPECT_EQ(memory_lines, 1) << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << "left behind: " << entry.path();
    int exit_status = -1;
    const std::vector<reported_file> reported = read_reports(dir / "r.json", dir / "r.csv", exit_status);
    EXPECT_EQ(exit_status, 1);
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(files));
    int done = 0;
    for (int i = 0; i < files; ++i) {
      const reported_file& f = reported[static_cast<std::size_t>(i)];
      const std::string output = "out" + std::to_string(i);
      EXPECT_EQ(f.input, inputs / ("in" + std::to_string(i) + ".raw"));
      EXPECT_EQ(f.output, output);
      if (f.status == "done") {
        ++done;
        EXPECT_TRUE(read_file(dir / output) == read_file(baseline / output)) << output << ": not lintvale's bytes";
      } else {
        EXPECT_EQ(f.status, "failed");
        EXPECT_FALSE(f.reason.empty()) << output;
        EXPECT_FALSE(file_exists(dir / output)) << output << ": an output of a failed file";
      }
    }
    if (done > 0 && done < files) ++runs_part_way;
  }
  EXPECT_GT(runs_part_way, 0) << "no limit let some files through and not others: the case proves less than it says";
}

// Memory that runs out for a moment anywhere in a run: one allocation of
// korvane's fails, at points spread over all it makes, on whichever thread
// makes it then (a loader, a relay, a writer, the display, the main thread
// as it starts the workers or writes the report). Never an abort: the run
// goes through (status 0, nothing told) or ends with status 1 and the one
// line "korvane: out of memory", and leaves no temporary output. Past the
// first third of its allocations (the command line and the reports' paths
// are checked by then) it always writes both reports, which name every file.
TEST_F(memory_limit_test, an_allocation_that_fails_anywhere_ends_the_run_as_a_failed_run) {
  const int files = 16;
  temp_dir inputs;
  std::vector<std::string> pairs;
  for (int i = 0; i < files; ++i) {
    const std::string input = inputs / ("in" + std::to_string(i) + ".raw");
    write_file(input, make_sample_audio(2 * 192000 + 4 * 100 * static_cast<std::size_t>(i),
                                        static_cast<std::uint32_t>(700 + i)));
    pairs.push_back(input);
    pairs.push_back("out" + std::to_string(i));
  }
  temp_dir baseline;
  const run_result b = run_program({LINTVALE_BIN, pairs, baseline.path, "lintvale", {}}, run_timeout_ms);
  ASSERT_EQ(b.status, 0) << b.err;
  std::vector<std::string> args = {"-q", "--json", "r.json", "--csv", "r.csv"};
  args.insert(args.end(), pairs.begin(), pairs.end());
  const std::string preload = std::string("LD_PRELOAD=") + FAIL_ALLOCATION_LIB;
  long total = 0;
  {
    temp_dir dir;
    const run_result r = run_program(
        {KORVANE_BIN, args, dir.path, "korvane", {preload, "FAIL_ALLOCATION_COUNT_FILE=" + (dir / "count")}},
        run_timeout_ms);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> count = read_file(dir / "count");
    total = std::atol(std::string(count.begin(), count.end()).c_str());
  }
  ASSERT_GT(total, 100) << "korvane made next to no allocations: the preload is not in it";
  const int points = 48;
  int reports_after_failure = 0;
  for (int k = 0; k < points; ++k) {
    const long at = total * k / points;
    SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(total) + " fails");
    temp_dir dir;
    const run_result r =
        run_program({KORVANE_BIN, args, dir.path, "korvane", {preload, "FAIL_ALLOCATION_AT=" + std::to_string(at)}},
                    run_timeout_ms);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
    int memory_lines = 0;
    for (const std::string& line : lines_of(r.err)) {
      if (line.find("out of memory") == std::string::npos) continue;
      ++memory_lines;
      EXPECT_EQ(line, "korvane: out of memory");
    }
    EXPECT_EQ(memory_lines, r.status == 1 ? 1 : 0) << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << "left behind: " << entry.path();
    const bool reported = file_exists(dir / "r.json");
    if (at >= total / 3) {
      EXPECT_TRUE(reported) << "no report\n" << r.err;
    }
    if (!reported) continue;
    int exit_status = -1;
    const std::vector<reported_file> files_reported = read_reports(dir / "r.json", dir / "r.csv", exit_status);
    EXPECT_EQ(exit_status, r.status);
    ASSERT_EQ(files_reported.size(), static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
      const reported_file& f = files_reported[static_cast<std::size_t>(i)];
      const std::string output = "out" + std::to_string(i);
      EXPECT_EQ(f.input, inputs / ("in" + std::to_string(i) + ".raw"));
      if (f.status == "done") {
        EXPECT_TRUE(read_file(dir / output) == read_file(baseline / output)) << output << ": not lintvale's bytes";
      } else {
        EXPECT_FALSE(f.reason.empty()) << output;
        EXPECT_FALSE(file_exists(dir / output)) << output << ": an output of a failed file";
      }
    }
    if (r.status == 1) ++reports_after_failure;
  }
  EXPECT_GT(reports_after_failure, 0) << "no failed allocation ended a run: the case proves nothing";
}

// lintvale under limits from too small to load its libraries up to enough,
// with its report asked for: wherever it runs out, it tells the one line
// "lintvale: out of memory" once, leaves no temporary output, and writes
// the report, which names the file, failed with its reason.
TEST_F(memory_limit_test, lintvale_out_of_memory_writes_its_report) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(2 * 192000 + 6, 78));
  int told = 0;
  for (int limit_kib = 8000; limit_kib <= 16000; limit_kib += 250) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit_kib));
    for (const char* name : {"out", "r.json", "r.csv"}) std::filesystem::remove(dir / name);
    const std::vector<std::string> command = {
        "-c",         "ulimit -v " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\"",
        LINTVALE_BIN, "-q",
        "--json",     "r.json",
        "--csv",      "r.csv",
        "in.raw",     "out"};
    const run_result r = run_program({"/bin/sh", command, dir.path, "sh", {}}, run_timeout_ms);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << "left behind: " << entry.path();
    int memory_lines = 0;
    for (const std::string& line : lines_of(r.err)) {
      if (line.find("out of memory") == std::string::npos) continue;
      ++memory_lines;
      EXPECT_EQ(line, "lintvale: out of memory");
    }
    EXPECT_LE(memory_lines, 1) << r.err;
    if (memory_lines == 0) continue;
    ++told;
    EXPECT_EQ(r.status, 1);
    int exit_status = -1;
    const std::vector<reported_file> reported = read_reports(dir / "r.json", dir / "r.csv", exit_status);
    EXPECT_EQ(exit_status, 1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].input, "in.raw");
    EXPECT_EQ(reported[0].status, "failed");
    EXPECT_FALSE(reported[0].reason.empty());
    EXPECT_FALSE(file_exists(dir / "out"));
  }
  EXPECT_GT(told, 0) << "no limit ran lintvale out of memory: the case proves nothing";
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
