// Both programs' command lines as a shell user meets them: what each prints
// where, with which status, for help, version, wrong command lines and the
// options; and the run reports as other programs read them (python3's json
// and csv modules), for names that need quoting and escaping.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "reference_codec.h"
#include "sample_audio.h"
#include "summary_line.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one
constexpr int frame_bytes = 11520;

struct program_case {
  const char* name;  // "korvane" or "lintvale"
  const char* binary;
};
const program_case programs[] = {{"korvane", KORVANE_BIN}, {"lintvale", LINTVALE_BIN}};

run_result run_in(const temp_dir& dir, const program_case& program, const std::vector<std::string>& args) {
  return run_program({program.binary, args, dir.path, program.name, {}}, run_timeout_ms);
}

std::string usage_of(const program_case& program) {
  return std::string("Usage: ") + program.name + " input1 output1 input2 output2 ... \n";
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct cli_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

// Command lines that end before any file is read: status, and exactly what
// goes to each stream. "USAGE" stands for the program's usage line.
TEST_F(cli_test, command_lines_that_run_nothing_answer_on_the_right_stream) {
  const std::string version = std::string(opus_get_version_string()) + "\n";
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const std::string name = program.name;
    const struct {
      std::vector<std::string> args;
      int status;
      std::string out;  // exactly; "HELP": starts with the usage line with [options] and holds the options
      std::string err;  // exactly
    } cases[] = {
        {{}, 2, "", "USAGE"},
        {{"in.raw"}, 2, "", "USAGE"},
        {{"in.raw", "out.raw", "in.raw"}, 2, "", "USAGE"},
        {{"-q"}, 2, "", "USAGE"},
        {{"--help"}, 0, "HELP", ""},
        {{"-h", "in.raw", "out.raw"}, 0, "HELP", ""},
        {{"--version"}, 0, name + " 1.0.0\n" + version, ""},
        {{"-V", "in.raw"}, 0, name + " 1.0.0\n" + version, ""},
        {{"--frob", "in.raw", "out.raw"}, 2, "", name + ": unknown option: --frob\n"},
        {{"-qx", "in.raw", "out.raw"}, 2, "", name + ": unknown option: -x\n"},
        {{"--json"}, 2, "", name + ": option needs a value: --json\n"},
        {{"--csv=", "in.raw", "out.raw"}, 2, "", name + ": option needs a value: --csv\n"},
        {{"--json", "no/such/dir/r.json", "in.raw", "out.raw"}, 1, "",
         "cannot write report no/such/dir/r.json: No such file or directory\n"},
    };
    for (const auto& c : cases) {
      std::string line;
      for (const std::string& a : c.args) line += a + " ";
      SCOPED_TRACE(line);
      temp_dir dir;
      write_file(dir / "in.raw", make_sample_audio(frame_bytes, 1));
      const run_result r = run_in(dir, program, c.args);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err == "USAGE" ? usage_of(program) : c.err);
      if (c.out == "HELP") {
        EXPECT_TRUE(starts_with(r.out, "Usage: " + name + " [options] input1 output1 [input2 output2 ...]\n"))
            << r.out;
        for (const char* option : {"-q, --quiet", "--json FILE", "--csv FILE", "--keep-paths", "-h, --help",
                                   "-V, --version", "in the working directory"})
          EXPECT_TRUE(holds(r.out, option)) << option << " in\n" << r.out;
        EXPECT_EQ(holds(r.out, "-p, --pipeline"), name == "korvane") << r.out;
        if (name == "korvane") {
          EXPECT_TRUE(holds(r.out, "E is the sum of its encoder's\n                     round trips")) << r.out;
        }
      } else {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_FALSE(file_exists(dir / "out.raw")) << "nothing may run";
    }
  }
}

// A run as a script runs it: -q leaves standard output empty and the
// failure lines on standard error; without -q the summary line ends
// standard output; --keep-paths writes at the paths given, refusing two
// outputs at one path but not two of one name in different directories.
TEST_F(cli_test, quiet_summary_and_kept_paths) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const struct {
      const char* what;
      std::vector<std::string> args;
      int status;
      bool quiet;                        // standard output stays empty
      std::vector<std::string> written;  // outputs that must exist, relative to the directory
      std::vector<std::string> absent;   // outputs that must not
      std::string err;                   // exactly what standard error holds
    } cases[] = {
        {"quiet", {"-q", "a.raw", "sub/a.out", "b.raw", "b.out"}, 0, true, {"a.out", "b.out"}, {"sub/a.out"}, ""},
        {"quiet with a failure",
         {"--quiet", "missing.raw", "m.out", "b.raw", "b.out"},
         1,
         true,
         {"b.out"},
         {"m.out"},
         "cannot read input missing.raw: No such file or directory\n"},
        {"summary", {"a.raw", "sub/a.out", "b.raw", "b.out"}, 0, false, {"a.out", "b.out"}, {"sub/a.out"}, ""},
        {"kept paths",
         {"--keep-paths", "a.raw", "sub/take.raw", "b.raw", "other/take.raw"},
         0,
         false,
         {"sub/take.raw", "other/take.raw"},
         {"take.raw"},
         ""},
        {"kept paths that meet",
         {"--keep-paths", "a.raw", "sub/take.raw", "b.raw", "sub/take.raw"},
         1,
         false,
         {"sub/take.raw"},
         {"take.raw"},
         "cannot write output sub/take.raw: it would overwrite the output sub/take.raw\n"},
        {"a kept path into no directory",
         {"--keep-paths", "a.raw", "nowhere/a.out", "b.raw", "b.out"},
         1,
         false,
         {"b.out"},
         {"a.out"},
         "cannot write output nowhere/a.out: No such file or directory\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      temp_dir dir;
      write_file(dir / "a.raw", make_sample_audio(3 * frame_bytes, 2));
      write_file(dir / "b.raw", make_sample_audio(2 * frame_bytes + 100, 3));
      mkdir((dir / "sub").c_str(), 0755);
      mkdir((dir / "other").c_str(), 0755);
      const run_result r = run_in(dir, program, c.args);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, c.status) << r.err;
      // korvane adds its frame error to a missing input's reason.
      const std::string err =
          std::string(program.name) == "korvane" && holds(c.err, "missing.raw") ? c.err + "Error reading frame! - file 0\n"
                                                                                 : c.err;
      EXPECT_EQ(r.err, err);
      if (c.quiet) {
        EXPECT_EQ(r.out, "");
      } else {
        std::string summary;
        without_summary(r.out, summary);
        const int done = static_cast<int>(c.written.size());
        EXPECT_TRUE(starts_with(summary, std::to_string(done) + " files done, " + std::to_string(2 - done) +
                                             " failed in "))
            << "standard output ends with: " << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      }
      for (const std::string& path : c.written) EXPECT_TRUE(file_exists(dir / path)) << path;
      for (const std::string& path : c.absent) EXPECT_FALSE(file_exists(dir / path)) << path;
    }
  }
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One file as python3 read it back: the same from the JSON and the CSV, or
// the test fails.
struct read_back {
  std::string input, output, status, reason;
  long long bytes = -1, frames = -1, packet_bytes = -1;
  double total_seconds = -1;
};

// "x" and the hex digits of a text's bytes (the "x" keeps an empty text a word).
std::string unhex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 1; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Reads json_path and csv_path with python3's json and csv modules, checks
// that the two agree on every file and that the run's counts add up, and
// returns the files. Each text field comes back hex-encoded, so no quoting
// of this test's own can hide a fault.
std::vector<read_back> read_reports(const std::string& json_path, const std::string& csv_path, std::string& run_line) {
  const char* script = R"(
import csv, json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    run = json.load(f)
with open(sys.argv[2], encoding="utf-8", newline="") as f:
    rows = list(csv.reader(f))
header = "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason".split(",")
assert rows[0] == header, rows[0]
files = run["files"]
assert len(rows) == len(files) + 1, (len(rows), len(files))
for f, row in zip(files, rows[1:]):
    assert list(f.keys()) == header, list(f.keys())
    want = [f[k] if f[k] is not None else "" for k in header]
    for k, a, b in zip(header, want, row):
        assert (float(a) == float(b)) if isinstance(a, (int, float)) else a == b, (k, a, b)
    assert (f["reason"] is None) == (f["status"] == "done"), f
failed = sum(f["status"] == "failed" for f in files)
assert run["files_failed"] == failed and run["files_done"] == len(files) - failed, run
assert abs(run["audio_seconds"] - sum(f["bytes"] for f in files if f["status"] == "done") / 192000) < 1e-6, run
h = lambda s: "x" + s.encode("utf-8").hex()
print(run["program"].split()[0], run["mode"], run["cores"] >= 1, run["libopus"] == sys.argv[3])
for f in files:
    print(h(f["input"]), h(f["output"]), f["bytes"], f["frames"], f["packet_bytes"], f["status"],
          h(f["reason"] or ""), f["total_seconds"])
)";
  const run_result r =
      run_program({"/usr/bin/env", {"python3", "-c", script, json_path, csv_path, opus_get_version_string()}, "", "env", {}});
  EXPECT_EQ(r.status, 0) << "python3 could not read the reports back:\n" << r.err;
  std::istringstream lines(r.out);
  std::getline(lines, run_line);
  std::vector<read_back> files;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    read_back f;
    std::string input, output, reason;
    words >> input >> output >> f.bytes >> f.frames >> f.packet_bytes >> f.status >> reason >> f.total_seconds;
    f.input = unhex(input);
    f.output = unhex(output);
    f.reason = unhex(reason);
    files.push_back(f);
  }
  return files;
}

// Both programs' reports on names with a comma, quotes, blanks, a tab, a line
// break and letters beyond ASCII, an empty input and a missing one: read back
// by python3, every name as given, the failures with their reasons; each
// file on one line of the JSON, as korvane-batch merges them; and each
// file's packet bytes the sum of its packets, as libopus itself makes them,
// the same in both programs.
TEST_F(cli_test, reports_read_back_by_json_and_csv_readers_hold_every_file) {
  const std::vector<std::string> inputs = {"a,b.raw", "say \"hi\".raw", "two  words.raw", "tab\there.raw",
                                           "line\nbreak.raw", "\xc3\xbcn\xc3\xaf" "code.raw", "empty.raw", "missing.raw"};
  const std::vector<std::string> outputs = {"o,1.raw", "o \"2\".raw", " o 3 .raw", "o\t4.raw",
                                            "o\n5.raw", "\xc3\xb6 6.raw", "o 7.raw", "o 8.raw"};
  const int frames = 5;
  temp_dir dir;
  // Frames of the reference codec's own audio, so that libopus's packets
  // for them are known; the third one short.
  for (std::size_t i = 0; i < 6; ++i)
    write_file(dir / inputs[i], make_sample_audio(frames * frame_bytes - (i == 2 ? 5000 : 0), 7));
  write_file(dir / "empty.raw", {});
  long long reference_bytes = 0;
  for (const auto& packet : reference_packets(2880, frames, 3828)) reference_bytes += static_cast<long long>(packet.size());

  std::vector<std::vector<read_back>> reports;
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    std::vector<std::string> args = {"--json", "run report.json", "--csv", "run,report.csv"};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      args.push_back(inputs[i]);
      args.push_back(outputs[i]);
    }
    const run_result r = run_in(dir, program, args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string json = text_of(read_file(dir / "run report.json"));
    std::size_t file_lines = 0;
    for (std::size_t at = 0; (at = json.find("\n    {\"input\": ", at)) != std::string::npos; ++at) ++file_lines;
    EXPECT_EQ(file_lines, inputs.size()) << "one line per file:\n" << json;
    std::string run_line;
    const auto files = read_reports(dir / "run report.json", dir / "run,report.csv", run_line);
    EXPECT_EQ(run_line, std::string(program.name) + (std::string(program.name) == "korvane" ? " default" : " sequential") +
                            " True True");
    ASSERT_EQ(files.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(i);
      const read_back& f = files[i];
      EXPECT_EQ(f.input, inputs[i]);
      EXPECT_EQ(f.output, outputs[i]);
      if (i < 6) {
        EXPECT_EQ(f.status, "done");
        EXPECT_EQ(f.reason, "");
        EXPECT_EQ(f.frames, frames);
        EXPECT_GT(f.total_seconds, 0);
        EXPECT_EQ(f.bytes, static_cast<long long>(read_file(dir / outputs[i]).size()));
        if (i != 2) {
          EXPECT_EQ(f.packet_bytes, reference_bytes) << "the sum of libopus's packets for the same audio";
        }
      } else {
        EXPECT_EQ(f.status, "failed");
        EXPECT_EQ(f.bytes, 0);
        EXPECT_EQ(f.frames, 0);
        EXPECT_EQ(f.packet_bytes, 0);
        EXPECT_EQ(f.reason, i == 6 ? "cannot read input empty.raw: the file is empty"
                                   : "cannot read input missing.raw: No such file or directory");
      }
    }
    reports.push_back(files);
    for (std::size_t i = 0; i < 6; ++i) std::remove((dir / outputs[i]).c_str());
  }
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(reports[0].size(), reports[1].size());
  for (std::size_t i = 0; i < reports[0].size(); ++i)
    EXPECT_EQ(reports[0][i].packet_bytes, reports[1][i].packet_bytes) << "korvane and lintvale, file " << i;
}

}  // namespace
