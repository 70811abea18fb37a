// Both programs' command lines as a shell user meets them: what each prints
// where, with which status, for help, version, wrong command lines and the
// options; and the run reports as other programs read them (python3's json
// and csv modules), for names that need quoting and escaping.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "reference_codec.h"
#include "sample_audio.h"
#include "summary_line.h"

using namespace korvane;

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
        {{"--raw=1", "in.raw", "out.raw"}, 2, "", name + ": option --raw takes no value\n"},
        {{"--keep-paths=x", "in.raw", "out.raw"}, 2, "", name + ": option --keep-paths takes no value\n"},
        {{"--json"}, 2, "", name + ": option needs a value: --json\n"},
        {{"--csv=", "in.raw", "out.raw"}, 2, "", name + ": option needs a value: --csv\n"},
        {{"--json", "no/such/dir/r.json", "in.raw", "out.raw"},
         1,
         "",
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
        EXPECT_TRUE(starts_with(r.out, "Usage: " + name + " [options] input1 output1 [input2 output2 ...]\n")) << r.out;
        for (const char* option : {"-q, --quiet", "--json FILE", "--csv FILE", "--progress MODE", "--keep-paths",
                                   "-h, --help", "-V, --version", "in the working directory"})
          EXPECT_TRUE(holds(r.out, option)) << option << " in\n" << r.out;
        EXPECT_EQ(holds(r.out, "-p, --pipeline"), name == "korvane") << r.out;
        if (name == "korvane") {
          EXPECT_TRUE(holds(r.out, "E is the time its encoder had\n                     at least one of its frames"))
              << r.out;
          EXPECT_TRUE(holds(r.out, "--window W     with -p")) << r.out;
        }
      } else {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_FALSE(file_exists(dir / "out.raw")) << "nothing may run";
    }
  }
}

// Every numeric option of both programs refuses a value with a leading zero
// (one rule, as --window and --port-base always did): one line naming the
// option and the value, status 2, nothing run.
TEST_F(cli_test, a_leading_zero_is_refused_by_every_numeric_option) {
  const struct {
    const char* option;
    const char* padded;
    const char* takes;  // the refusal's "takes ..."
    bool korvane_only;  // an option of korvane alone
  } cases[] = {
      {"--bitrate", "0064000", "6000 to 510000 bit/s (or 6k to 510k)", false},
      {"--complexity", "010", "0 to 10", false},
      {"--frame-ms", "060", "2.5, 5, 10, 20, 40 or 60 (milliseconds)", false},
      {"--loss", "010", "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295", false},
      {"--loss", "10:007", "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295", false},
      {"--window", "01", "a whole number from 1 to 16", true},
      {"--port-base", "040000", "auto or a port from 1024 to 45408", true},
  };
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const bool coordinator = std::string(program.name) == "korvane";
    for (const auto& c : cases) {
      if (c.korvane_only && !coordinator) continue;
      SCOPED_TRACE(std::string(c.option) + " " + c.padded);
      temp_dir dir;
      write_file(dir / "in.raw", make_sample_audio(frame_bytes, 1));
      std::vector<std::string> args = {c.option, c.padded, "in.raw", "out.raw"};
      if (coordinator) args.insert(args.begin(), "-p");
      const run_result r = run_in(dir, program, args);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err,
                std::string(program.name) + ": option " + c.option + " takes " + c.takes + ", not " + c.padded + "\n");
      EXPECT_EQ(r.out, "");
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
        {"summary",
         {"a.raw", "sub/a.out", "b.raw", "b.out"},
         0,
         false,
         {"a.out", "b.out"},
         {"sub/a.out"},
         "PROGRAM: sub/a.out is written as ./a.out (outputs go to the working directory; --keep-paths writes them "
         "where named)\n"},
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
      std::string err = std::string(program.name) == "korvane" && holds(c.err, "missing.raw")
                            ? c.err + "Error reading frame! - file 0\n"
                            : c.err;
      if (starts_with(err, "PROGRAM")) err.replace(0, 7, program.name);
      EXPECT_EQ(r.err, err);
      if (c.quiet) {
        EXPECT_EQ(r.out, "");
      } else {
        std::string summary;
        without_summary(r.out, summary);
        const int done = static_cast<int>(c.written.size());
        EXPECT_TRUE(
            starts_with(summary, std::to_string(done) + " files done, " + std::to_string(2 - done) + " failed in "))
            << "standard output ends with: " << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      }
      for (const std::string& path : c.written) EXPECT_TRUE(file_exists(dir / path)) << path;
      for (const std::string& path : c.absent) EXPECT_FALSE(file_exists(dir / path)) << path;
    }
  }
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 128 pairs of small files, "in<i>.raw" to "out<i>.raw", written into dir;
// their arguments.
std::vector<std::string> many_pairs(const temp_dir& dir, int count) {
  std::vector<std::string> args;
  const std::vector<std::uint8_t> audio = make_sample_audio(frame_bytes + 100, 11);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    write_file(dir / ("in" + n + ".raw"), audio);
    args.insert(args.end(), {"in" + n + ".raw", "out" + n + ".raw"});
  }
  return args;
}

// program run on args by a shell that first sets its open-files limit
// (ulimit's option and value: "-Sn 64" the soft one alone, "-n 64" both).
run_result run_with_limit(const temp_dir& dir, const program_case& program, const std::string& limit,
                          const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-c", "ulimit " + limit + " && exec \"$0\" \"$@\"", program.binary};
  words.insert(words.end(), args.begin(), args.end());
  return run_program({"/bin/sh", words, dir.path, "sh", {}}, run_timeout_ms);
}

// A soft open-files limit of 64, a shell's low setting, under a higher hard
// one: both programs raise theirs to the hard one and write all 128 files.
TEST_F(cli_test, a_low_soft_open_files_limit_is_raised_to_the_hard_one) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1024) GTEST_SKIP() << "the hard open-files limit here is " << limit.rlim_max << ", below 1024";
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    temp_dir dir;
    std::vector<std::string> args = many_pairs(dir, 128);
    args.insert(args.begin(), "-q");
    const run_result r = run_with_limit(dir, program, "-Sn 64", args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 128; ++i)
      EXPECT_EQ(read_file(dir / ("out" + std::to_string(i) + ".raw")).size(), frame_bytes + 100u) << i;
  }
}

// A hard limit of 64 that 128 files cannot fit in: the files that fail for
// want of a descriptor say so each, and one line after them tells how many
// and the limit they met.
TEST_F(cli_test, files_that_fail_at_the_hard_open_files_limit_are_told_with_it) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    temp_dir dir;
    std::vector<std::string> args = many_pairs(dir, 128);
    args.insert(args.begin(), "-q");
    const run_result r = run_with_limit(dir, program, "-n 64", args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    int failed = 0;
    for (const std::string& line : lines) {
      const std::size_t at = line.find(": Too many open files");
      if (at != std::string::npos && at + 21 == line.size()) ++failed;
    }
    EXPECT_GE(failed, 1) << r.err;
    EXPECT_EQ(lines.back(), std::string(program.name) + ": " + std::to_string(failed) +
                                " files failed at the limit of 64 open files, the hard one (ulimit -Hn)")
        << r.err;
  }
}

// An output argument that names a directory is written in the working
// directory (an unrelated file of that name there is
// replaced), and the run says so in one line on standard error before
// anything else: the first such output of the pairs that run and where it
// went, pointing to --keep-paths. Not with -q (failure lines only), not with
// --keep-paths, not for an output whose directory is the working directory.
TEST_F(cli_test, an_output_argument_in_a_directory_is_told_where_it_is_written) {
  const std::string told = " is written as ./";
  const std::string why = " (outputs go to the working directory; --keep-paths writes them where named)\n";
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const std::string name = program.name;
    const struct {
      const char* what;
      std::vector<std::string> args;  // "HERE" stands for the working directory's absolute path
      int status;
      std::string err;                   // exactly
      std::vector<std::string> written;  // outputs that must exist, relative to the working directory
      bool replaces = false;             // the unrelated ./take1.wav is replaced by an output
    } cases[] = {
        {"a directory",
         {"a.raw", "out/take1.wav", "b.raw", "b.out"},
         0,
         name + ": out/take1.wav" + told + "take1.wav" + why,
         {"take1.wav", "b.out"},
         true},
        {"the first of several",
         {"a.raw", "b.out", "b.raw", "x/y/t1.raw", "a.raw", "out/t2.raw"},
         0,
         name + ": x/y/t1.raw" + told + "t1.raw" + why,
         {"b.out", "t1.raw", "t2.raw"}},
        {"a directory with a control character, escaped",
         {"a.raw", "a\tb/t.raw"},
         0,
         name + ": a\\tb/t.raw" + told + "t.raw" + why,
         {"t.raw"}},
        {"after a refused pair, the first that runs; then the refusal",
         {"a.raw", "elsewhere/a.raw", "b.raw", "out/b2.raw"},
         1,
         name + ": out/b2.raw" + told + "b2.raw" + why +
             "cannot write output elsewhere/a.raw: it would overwrite the input a.raw\n",
         {"b2.raw"}},
        {"quiet", {"-q", "a.raw", "out/take1.wav"}, 0, "", {"take1.wav"}, true},
        {"kept paths", {"--keep-paths", "a.raw", "out/take1.wav"}, 0, "", {"out/take1.wav"}},
        {"the working directory by other names",
         {"a.raw", "./t.raw", "b.raw", "HERE/u.raw", "a.raw", "out/../v.raw"},
         0,
         "",
         {"t.raw", "u.raw", "v.raw"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      temp_dir dir;
      write_file(dir / "a.raw", make_sample_audio(2 * frame_bytes, 2));
      write_file(dir / "b.raw", make_sample_audio(frame_bytes + 100, 3));
      mkdir((dir / "out").c_str(), 0755);
      // An unrelated file of the name an output is written as.
      const std::vector<std::uint8_t> unrelated = {'n', 'o', 't', 'e', 's'};
      write_file(dir / "take1.wav", unrelated);
      std::vector<std::string> args = c.args;
      for (std::string& a : args)
        if (starts_with(a, "HERE/")) a.replace(0, 4, dir.path);
      const run_result r = run_in(dir, program, args);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err, c.err);
      for (const std::string& path : c.written) EXPECT_TRUE(file_exists(dir / path)) << path;
      EXPECT_EQ(read_file(dir / "take1.wav") == unrelated, !c.replaces) << "./take1.wav replaced, or left alone";
    }
  }
}

// Outputs named as audio formats that are not written (o9.mp3 would be raw
// PCM under that name): each pair refused before anything runs, with its one
// line, the others written, status 1. With --to the names do not matter:
// raw PCM under each, or WAV.
TEST_F(cli_test, outputs_named_as_formats_not_written_are_refused_unless_to_names_one) {
  const std::vector<std::string> refused = {"o9.mp3", "o.m4a", "o.AAC", "o.wma", "sub/o.mka", "o.aiff", "o.mp4"};
  const std::vector<std::string> written = {"ok.raw", "ok.wav", "ok.opus"};
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const struct {
      const char* what;
      std::vector<std::string> options;
      int status;
      const char* starts;  // how every output starts (its first four bytes); empty: refused ones are not written
    } cases[] = {
        {"by their names", {"-q"}, 1, ""},
        {"--to raw", {"-q", "--to", "raw"}, 0, "raw"},
        {"--to wav", {"-q", "--to=wav"}, 0, "RIFF"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      temp_dir dir;
      const std::vector<std::uint8_t> audio = make_sample_audio(2 * frame_bytes, 9);
      write_file(dir / "in.raw", audio);
      std::vector<std::string> args = c.options;
      std::string err;
      for (const std::string& output : refused) {
        args.insert(args.end(), {"in.raw", output});
        if (c.status == 1)
          err += "cannot write output " + output + ": " + output.substr(output.rfind('.')) +
                 " is not a format written here (.wav, .flac, .opus, .ogg or raw PCM; --to raw writes raw PCM under "
                 "any name)\n";
      }
      for (const std::string& output : written) args.insert(args.end(), {"in.raw", output});
      const run_result r = run_in(dir, program, args);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err, err);
      for (const std::string& output : refused) {
        const std::string name = output.substr(output.rfind('/') + 1);
        if (std::string(c.starts).empty()) {
          EXPECT_FALSE(file_exists(dir / name)) << name;
          continue;
        }
        const std::vector<std::uint8_t> bytes = read_file(dir / name);
        if (std::string(c.starts) == "raw")
          EXPECT_EQ(bytes.size(), audio.size()) << name;
        else
          EXPECT_EQ(text_of(bytes).substr(0, 4), c.starts) << name;
      }
      for (const std::string& output : written) EXPECT_TRUE(file_exists(dir / output)) << output;
    }
  }
}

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
  for (std::size_t i = 1; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Reads json_path and csv_path with python3's json and csv modules, checks
// that the two agree on every file and that the run's counts add up, and
// returns the files. Each text field comes back hex-encoded, so no quoting
// of this test's own can hide a fault.
std::vector<read_back> read_reports(const std::string& json_path, const std::string& csv_path, std::string& run_line) {
  const char* script = R"(
import csv, json, re, sys
with open(sys.argv[1], encoding="utf-8") as f:
    run = json.load(f)
with open(sys.argv[2], encoding="utf-8", newline="") as f:
    rows = list(csv.reader(f))
header = ("input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
          "input_format,sample_rate,channels,output_format,bitrate_bps,realtime_factor,encode_cpu_seconds,"
          "decode_cpu_seconds").split(",")
settings = ["bitrate", "complexity", "frame_ms", "vbr", "application", "loss_percent", "loss_seed"]
machine = ["cpu_model", "processors", "kernel", "host"]
figures = ["started_at", "exit_status", "user_cpu_seconds", "system_cpu_seconds", "peak_memory_bytes"]
assert rows[0] == header + settings + machine + figures + ["command_line", "warnings"], rows[0]
assert run["settings"] == {"bitrate": 64000, "complexity": 9, "frame_ms": 60, "vbr": "cvbr", "application": "audio",
                           "loss_percent": 0, "loss_seed": 0}, run["settings"]
assert list(run["machine"]) == machine and run["machine"]["processors"] >= 1 and run["machine"]["kernel"], run
assert run["exit_status"] == 1 and run["peak_memory_bytes"] > 0 and run["user_cpu_seconds"] >= 0, run
assert run["system_cpu_seconds"] >= 0 and run["command_line"][-2:] == ["missing.raw", "o 8.raw"], run
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", run["started_at"]), run["started_at"]
run_columns = [run["settings"][k] for k in settings] + [run["machine"][k] for k in machine] + [run[k] for k in figures]
files = run["files"]
assert len(rows) == len(files) + 1, (len(rows), len(files))
for f, row in zip(files, rows[1:]):
    assert list(f.keys()) == header + ["warnings"], list(f.keys())
    want = [f[k] if f[k] is not None else "" for k in header] + run_columns
    for k, a, b in zip(rows[0], want, row):
        assert (float(a) == float(b)) if isinstance(a, (int, float)) else a == b, (k, a, b)
    assert json.loads(row[-2]) == run["command_line"], row[-2]
    assert json.loads(row[-1]) == f["warnings"] == [], (row[-1], f["warnings"])
    assert (f["reason"] is None) == (f["status"] == "done"), f
    assert (f["bitrate_bps"] is None) == (f["status"] == "failed"), f
    # The codec's own processor time: told for every file whose workers ended well, never more than the file's
    # elapsed time by much (each worker's calls run on one thread).
    for key in ("encode_cpu_seconds", "decode_cpu_seconds"):
        assert f["status"] == "failed" or (f[key] is not None and 0 <= f[key] <= f["total_seconds"] + 0.05), f
    if f["status"] == "done":
        seconds = f["bytes"] / 192000
        assert abs(f["bitrate_bps"] - f["packet_bytes"] * 8 / seconds) < 0.1, f
        assert abs(f["realtime_factor"] - seconds / f["total_seconds"]) < 1e-3 * (1 + f["realtime_factor"]), f
failed = sum(f["status"] == "failed" for f in files)
assert run["files_failed"] == failed and run["files_done"] == len(files) - failed, run
assert abs(run["audio_seconds"] - sum(f["bytes"] for f in files if f["status"] == "done") / 192000) < 1e-6, run
h = lambda s: "x" + s.encode("utf-8").hex()
print(run["program"].split()[0], run["mode"], run["cores"] >= 1, run["libopus"] == sys.argv[3])
for f in files:
    print(h(f["input"]), h(f["output"]), f["bytes"], f["frames"], f["packet_bytes"], f["status"],
          h(f["reason"] or ""), f["total_seconds"])
)";
  const run_result r = run_program(
      {"/usr/bin/env", {"python3", "-c", script, json_path, csv_path, opus_get_version_string()}, "", "env", {}});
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
  const std::vector<std::string> inputs = {"a,b.raw",
                                           "say \"hi\".raw",
                                           "two  words.raw",
                                           "tab\there.raw",
                                           "line\nbreak.raw",
                                           "\xc3\xbcn\xc3\xaf"
                                           "code.raw",
                                           "empty.raw",
                                           "missing.raw"};
  const std::vector<std::string> outputs = {"o,1.raw",  "o \"2\".raw",    " o 3 .raw", "o\t4.raw",
                                            "o\n5.raw", "\xc3\xb6 6.raw", "o 7.raw",   "o 8.raw"};
  const int frames = 5;
  temp_dir dir;
  // Frames of the reference codec's own audio, so that libopus's packets
  // for them are known; the third one short.
  for (std::size_t i = 0; i < 6; ++i)
    write_file(dir / inputs[i], make_sample_audio(frames * frame_bytes - (i == 2 ? 5000 : 0), 7));
  write_file(dir / "empty.raw", {});
  long long reference_bytes = 0;
  for (const auto& packet : reference_packets(2880, frames, 3828))
    reference_bytes += static_cast<long long>(packet.size());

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
    EXPECT_EQ(run_line, std::string(program.name) +
                            (std::string(program.name) == "korvane" ? " default" : " sequential") + " True True");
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

// The settings a run codes with are its report's, as its options set them
// (JSON and CSV alike), in both programs.
TEST_F(cli_test, the_report_names_the_settings_the_options_chose) {
  const char* script = R"(
import csv, json, sys
run = json.load(open(sys.argv[1]))
row = list(csv.DictReader(open(sys.argv[2], newline="")))[0]
print(json.dumps(run["settings"], sort_keys=True))
print(json.dumps({k: row[k] for k in run["settings"]}, sort_keys=True))
)";
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(3 * frame_bytes, 1));
  const std::string chosen =
      R"({"application": "voip", "bitrate": 24000, "complexity": 5, "frame_ms": 2.5, "loss_percent": 2.5, )"
      R"("loss_seed": 7, "vbr": "vbr"})";
  const std::string as_csv =
      R"({"application": "voip", "bitrate": "24000", "complexity": "5", "frame_ms": "2.5", "loss_percent": "2.5", )"
      R"("loss_seed": "7", "vbr": "vbr"})";
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const run_result r =
        run_in(dir, program,
               {"-q", "--bitrate", "24k", "--complexity", "5", "--frame-ms", "2.5", "--vbr", "--application", "voip",
                "--loss", "2.5:7", "--json", "r.json", "--csv", "r.csv", "in.raw", "out.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    const run_result read = run_program(
        {"/usr/bin/env", {"python3", "-c", script, dir / "r.json", dir / "r.csv"}, "", "env", {}}, run_timeout_ms);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, chosen + "\n" + as_csv + "\n");
  }
}

// Both programs' output with both standard streams on pipes: through sh,
// each stream into a cat of its own, the program's status into a file.
struct piped_run {
  int status = -1;  // the program's exit status
  std::string out;  // its standard output
  std::string err;  // its standard error
};

piped_run run_on_pipes(const temp_dir& dir, const program_case& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {
      "-c", "( ( \"$0\" \"$@\"; echo $? >status ) 2>&1 1>&3 | cat >err.pipe ) 3>&1 | cat >out.pipe", program.binary};
  words.insert(words.end(), args.begin(), args.end());
  const run_result r = run_program({"/bin/sh", words, dir.path, "sh", {}}, run_timeout_ms);
  EXPECT_EQ(r.status, 0) << r.err;
  piped_run got;
  got.out = text_of(read_file(dir / "out.pipe"));
  got.err = text_of(read_file(dir / "err.pipe"));
  const std::string status = text_of(read_file(dir / "status"));
  if (!status.empty()) got.status = std::stoi(status);
  return got;
}

// --progress=lines to a pipe: each file's line once as it ends, then the
// last block whole and the summary, with no escape sequence; the failure
// lines on standard error as in every mode. A bad mode is one line, status 2.
TEST_F(cli_test, progress_lines_give_each_file_once_as_it_ends_then_the_last_block) {
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(2 * frame_bytes, 1));
  write_file(dir / "b.raw", make_sample_audio(40 * frame_bytes, 2));
  const std::vector<std::string> names = {"a.raw", "b.raw", "missing.raw"};
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const piped_run r =
        run_on_pipes(dir, program, {"--progress=lines", "a.raw", "a.out", "b.raw", "b.out", "missing.raw", "m.out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("cannot read input missing.raw"), 0u) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    std::string summary;
    const std::vector<std::string> lines = lines_of(without_summary(r.out, summary));
    EXPECT_EQ(summary.rfind("2 files done, 1 failed in ", 0), 0u) << r.out;
    ASSERT_GE(lines.size(), names.size()) << r.out;
    const std::size_t block = lines.size() - names.size();
    std::vector<int> ended(names.size(), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const bool finished = holds(line, " T: ") || holds(line, " failed");
      EXPECT_TRUE(finished) << "only final lines: " << line;
      if (i >= block) {
        EXPECT_EQ(line.rfind(names[i - block] + " \t[", 0), 0u) << "the last block in file order:\n" << r.out;
        continue;
      }
      for (std::size_t f = 0; f < names.size(); ++f)
        if (line.rfind(names[f] + " \t[", 0) == 0) ++ended[f];
    }
    for (std::size_t f = 0; f < names.size(); ++f) EXPECT_LE(ended[f], 1) << names[f] << " told twice:\n" << r.out;
    // lintvale ends its files in order, so each but the last is told before
    // the block; korvane's may end within one look of its display.
    if (std::string(program.name) == "lintvale") {
      EXPECT_EQ(block, names.size() - 1) << "every file but the last to end, before the block:\n" << r.out;
    }
    const run_result bad = run_in(dir, program, {"--progress=fancy", "a.raw", "a.out"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, std::string(program.name) + ": option --progress takes live, lines or json, not fancy\n");
  }
}

// --progress=json to a pipe: standard output holds the summary alone;
// standard error the failure lines and one JSON object a line, each read
// back whole by python3's json module, the last one "end" with every file
// finished, all the others "continue".
TEST_F(cli_test, progress_json_gives_one_object_a_line_on_standard_error_the_last_one_the_end) {
  const char* script = R"(
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.startswith("{")]
assert objects, "no object"
assert [o["progress"] for o in objects] == ["continue"] * (len(objects) - 1) + ["end"], objects
for o in objects:
    assert [f["name"] for f in o["files"]] == ["a.raw", "b.raw", "missing.raw"], o
    counts = [sum(f["status"] == s for f in o["files"]) for s in ("done", "failed", "running", "waiting")]
    assert counts == [o["files_done"], o["files_failed"], o["files_running"], o["files_waiting"]], o
last = objects[-1]["files"]
assert [f["status"] for f in last] == ["done", "done", "failed"], last
assert [f["percent"] for f in last] == [100, 100, None], last
assert last[0]["frames"] == 2 and last[1]["frames"] == 40 and last[1]["total_seconds"] > 0, last
assert "total_seconds" not in last[2], last
print(len(objects) >= 1)
)";
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(2 * frame_bytes, 1));
  write_file(dir / "b.raw", make_sample_audio(40 * frame_bytes, 2));
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const piped_run r =
        run_on_pipes(dir, program, {"--progress=json", "a.raw", "a.out", "b.raw", "b.out", "missing.raw", "m.out"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string summary;
    EXPECT_EQ(without_summary(r.out, summary), "") << r.out;
    EXPECT_EQ(summary.rfind("2 files done, 1 failed in ", 0), 0u) << r.out;
    for (const std::string& line : lines_of(r.err))
      EXPECT_TRUE(line[0] == '{' || line.rfind("cannot read input missing.raw", 0) == 0 ||
                  line == "Error reading frame! - file 2")
          << line;
    const run_result read =
        run_program({"/usr/bin/env", {"python3", "-c", script, dir / "err.pipe"}, "", "env", {}}, run_timeout_ms);
    EXPECT_EQ(read.status, 0) << read.err << r.err;
  }
}

// The hidden temporary files a directory holds (".NAME.XXXXXX").
std::vector<std::string> hidden_files(const temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

const std::string earlier_report = "{\n  \"program\": \"korvane 1.0.0\",\n  \"files\": []\n}\n";
const std::string earlier_csv =
    "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason\n";
// The header before the files' warnings, and the one reports have now.
const std::string runs_csv =
    "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
    "input_format,sample_rate,channels,output_format,bitrate_bps,realtime_factor,encode_cpu_seconds,"
    "decode_cpu_seconds,bitrate,complexity,frame_ms,vbr,application,loss_percent,loss_seed,cpu_model,processors,kernel,"
    "host,started_at,exit_status,user_cpu_seconds,"
    "system_cpu_seconds,peak_memory_bytes,command_line\n";
const std::string current_csv = runs_csv.substr(0, runs_csv.size() - 1) + ",warnings\n";

// Report paths that would destroy a file, or wait: each refused before
// anything runs, with its one line and status 1, every file as it was (no
// output made, no report written, nothing hidden left); and those that may
// be written over: an earlier report of either shape, an empty file.
TEST_F(cli_test, report_paths_that_would_destroy_a_file_or_wait_are_refused_before_the_run) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    const struct {
      const char* what;
      std::vector<std::string> args;
      std::string err;  // exactly; empty: the run goes and writes its reports
    } cases[] = {
        {"the report's name forgotten",
         {"-q", "--json", "in1.raw", "in2.raw", "o2.raw"},
         "cannot write report in1.raw: it exists and is not a report\n"},
        {"an input",
         {"--csv", "in1.raw", "in1.raw", "o1.raw"},
         "cannot write report in1.raw: it would overwrite the input in1.raw\n"},
        {"an input through a link",
         {"--json", "to-in2", "in1.raw", "o1.raw", "in2.raw", "o2.raw"},
         "cannot write report to-in2: it would overwrite the input in2.raw\n"},
        {"an input by another name",
         {"--json", "hard.raw", "in1.raw", "o1.raw"},
         "cannot write report hard.raw: it would overwrite the input in1.raw\n"},
        {"an output not made yet",
         {"--json", "o1.raw", "in1.raw", "o1.raw"},
         "cannot write report o1.raw: it would overwrite the output o1.raw\n"},
        {"an output where it is created",
         {"--csv", "o2.raw", "in1.raw", "o1.raw", "in2.raw", "sub/o2.raw"},
         "cannot write report o2.raw: it would overwrite the output sub/o2.raw\n"},
        {"an output through a link",
         {"--csv", "to-o1", "in1.raw", "o1.raw"},
         "cannot write report to-o1: it would overwrite the output o1.raw\n"},
        {"both reports one file",
         {"--json", "same", "--csv", "same", "in1.raw", "o1.raw"},
         "cannot write report same: --json and --csv name the same file\n"},
        {"both reports one file through a link",
         {"--json", "r.json", "--csv", "to-r", "in1.raw", "o1.raw"},
         "cannot write report r.json: --json and --csv name the same file\n"},
        {"a FIFO", {"-q", "--json", "r.fifo", "in1.raw", "o1.raw"}, "cannot write report r.fifo: not a regular file\n"},
        {"a FIFO for the second report",
         {"-q", "--json", "r.json", "--csv", "r.fifo", "in1.raw", "o1.raw"},
         "cannot write report r.fifo: not a regular file\n"},
        {"a file that is no report",
         {"-q", "--csv", "notes.txt", "in1.raw", "o1.raw"},
         "cannot write report notes.txt: it exists and is not a report\n"},
        {"earlier reports and an empty file",
         {"-q", "--json", "old.json", "--csv", "old.csv", "in1.raw", "o1.raw"},
         ""},
        {"an earlier report of the other shape, an empty file",
         {"-q", "--json", "old.csv", "--csv", "empty", "in1.raw", "o1.raw"},
         ""},
        {"a report through a link to an earlier one", {"-q", "--json", "to-old", "in1.raw", "o1.raw"}, ""},
        {"a report from before the warnings", {"-q", "--csv", "runs.csv", "in1.raw", "o1.raw"}, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      temp_dir dir;
      const std::vector<std::uint8_t> audio = make_sample_audio(2 * frame_bytes + 10, 4);
      write_file(dir / "in1.raw", audio);
      write_file(dir / "in2.raw", audio);
      const std::string notes = "things to do\n";
      write_file(dir / "notes.txt", std::vector<std::uint8_t>(notes.begin(), notes.end()));
      write_file(dir / "old.json", std::vector<std::uint8_t>(earlier_report.begin(), earlier_report.end()));
      write_file(dir / "old.csv", std::vector<std::uint8_t>(earlier_csv.begin(), earlier_csv.end()));
      write_file(dir / "runs.csv", std::vector<std::uint8_t>(runs_csv.begin(), runs_csv.end()));
      write_file(dir / "empty", {});
      mkdir((dir / "sub").c_str(), 0755);
      ASSERT_EQ(mkfifo((dir / "r.fifo").c_str(), 0644), 0);
      for (const auto& [link, target] : {std::pair<const char*, const char*>{"to-in2", "in2.raw"},
                                         {"to-o1", "o1.raw"},
                                         {"to-r", "r.json"},
                                         {"to-old", "old.json"}})
        ASSERT_EQ(symlink(target, (dir / link).c_str()), 0);
      ASSERT_EQ(link((dir / "in1.raw").c_str(), (dir / "hard.raw").c_str()), 0);
      const auto before = hidden_files(dir);
      const run_result r = run_in(dir, program, c.args);
      ASSERT_TRUE(r.exited) << "a report path must not be waited on";
      EXPECT_EQ(read_file(dir / "in1.raw"), audio);
      EXPECT_EQ(read_file(dir / "in2.raw"), audio);
      EXPECT_EQ(text_of(read_file(dir / "notes.txt")), notes);
      EXPECT_EQ(hidden_files(dir), before) << "no temporary file left";
      if (!c.err.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        for (const char* name : {"o1.raw", "o2.raw", "sub/o2.raw", "r.json", "same"})
          EXPECT_FALSE(file_exists(dir / name)) << name << ": nothing may run";
        EXPECT_EQ(text_of(read_file(dir / "old.json")), earlier_report);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "o1.raw").size(), audio.size());
        for (std::size_t a = 0; a + 1 < c.args.size(); ++a) {
          if (c.args[a] != "--json" && c.args[a] != "--csv") continue;
          const std::string report = text_of(read_file(dir / c.args[a + 1]));
          const std::string start = c.args[a] == "--json" ? "{\n  \"program\": \"" + std::string(program.name) + " "
                                                          : current_csv + "in1.raw,o1.raw,";
          EXPECT_TRUE(starts_with(report, start)) << c.args[a + 1] << " holds:\n" << report;
        }
      }
    }
  }
}

// An earlier report stays as it was when a run cannot start (korvane
// without its workers) or is killed (SIGKILL while its workers start): the
// new report is made whole beside it and renamed, never written in place.
TEST_F(cli_test, an_earlier_report_outlives_a_run_that_cannot_start_or_is_killed) {
  const std::vector<std::uint8_t> old_json(earlier_report.begin(), earlier_report.end());
  const std::vector<std::uint8_t> old_csv(earlier_csv.begin(), earlier_csv.end());
  const std::vector<std::string> args = {"-q", "--json", "r.json", "--csv", "r.csv", "in.raw", "out.raw"};
  {
    SCOPED_TRACE("no workers");
    temp_dir dir;
    std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
    write_file(dir / "in.raw", make_sample_audio(frame_bytes, 5));
    write_file(dir / "r.json", old_json);
    write_file(dir / "r.csv", old_csv);
    const run_result r = run_program({dir / "korvane", args, dir.path, "korvane", {}}, run_timeout_ms);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, "cannot start tessick 0: ")) << r.err;
    EXPECT_EQ(read_file(dir / "r.json"), old_json);
    EXPECT_EQ(read_file(dir / "r.csv"), old_csv);
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>());
  }
  {
    SCOPED_TRACE("killed");
    temp_dir dir;
    std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
    // Workers that tell they have started, then say nothing.
    for (const char* name : {"tessick", "mirrel"}) {
      const std::string script = std::string("#!/bin/sh\necho $$ > started.") + name + "\nexec sleep 600\n";
      write_file(dir / name, std::vector<std::uint8_t>(script.begin(), script.end()));
      std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    }
    write_file(dir / "in.raw", make_sample_audio(frame_bytes, 6));
    write_file(dir / "r.json", old_json);
    write_file(dir / "r.csv", old_csv);
    child_process run = start_program({dir / "korvane", args, dir.path, "korvane", {}}, dir, "run");
    const bool started =
        poll_until([&] { return file_exists(dir / "started.tessick") && file_exists(dir / "started.mirrel"); },
                   run_timeout_ms, "korvane's workers to start");
    signal_child(run, SIGKILL);
    wait_for(run, run_timeout_ms);
    for (const char* name : {"started.tessick", "started.mirrel"}) {
      const std::vector<std::uint8_t> pid = read_file(dir / name);
      if (!pid.empty()) kill(static_cast<pid_t>(std::stol(text_of(pid))), SIGKILL);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(read_file(dir / "r.json"), old_json);
    EXPECT_EQ(read_file(dir / "r.csv"), old_csv);
  }
}

// Names that are not UTF-8 in both programs' reports: the JSON and the CSV
// are still UTF-8 that python3 reads, and each name comes back byte for
// byte by the rule the reports follow (a text holding "\\" or "\x" has its
// backslashes doubled and its stray bytes as \xHH); a name of plain UTF-8
// with a lone backslash stays as it is.
TEST_F(cli_test, names_that_are_not_utf8_come_back_whole_from_both_reports) {
  const std::vector<std::string> inputs = {"bad\xff\xfename.raw", "half\xc3.raw", "back\\slash.raw",
                                           "looks\\xffescaped.raw", "\xed\xa0\x80surrogate.raw"};
  const std::vector<std::string> outputs = {"o\xff.raw", "o2.raw", "o\\3.raw", "o\\\\4.raw", "o5.raw"};
  const char* script = R"(
import csv, json, re, sys
def back(text):
    if "\\\\" not in text and "\\x" not in text:
        return text.encode("utf-8")
    out = b""
    for part in re.findall(r"\\\\|\\x[0-9a-f]{2}|[^\\]+|\\", text):
        if part == "\\\\": out += b"\\"
        elif part.startswith("\\x"): out += bytes([int(part[2:], 16)])
        else: out += part.encode("utf-8")
    return out
with open(sys.argv[1], "rb") as f:
    run = json.loads(f.read().decode("utf-8"))
with open(sys.argv[2], "rb") as f:
    rows = list(csv.reader(f.read().decode("utf-8").splitlines()))[1:]
for f, row in zip(run["files"], rows):
    assert (f["input"], f["output"]) == (row[0], row[1]), (f, row)
    print(back(f["input"]).hex(), back(f["output"]).hex(), f["status"])
)";
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.name);
    temp_dir dir;
    std::vector<std::string> args = {"-q", "--json", "r.json", "--csv", "r.csv"};
    std::string want;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      write_file(dir / inputs[i], make_sample_audio(frame_bytes, 8));
      args.push_back(inputs[i]);
      args.push_back(outputs[i]);
      const auto hex = [](const std::string& text) {
        std::string h;
        for (const char c : text) {
          char two[3];
          std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          h += two;
        }
        return h;
      };
      want += hex(inputs[i]) + " " + hex(outputs[i]) + " done\n";
    }
    const run_result r = run_in(dir, program, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const run_result read =
        run_program({"/usr/bin/env", {"python3", "-c", script, dir / "r.json", dir / "r.csv"}, "", "env", {}});
    EXPECT_EQ(read.status, 0) << "python3 could not read the reports back:\n" << read.err;
    EXPECT_EQ(read.out, want);
    const std::string json = text_of(read_file(dir / "r.json"));
    EXPECT_TRUE(holds(json, "\"back\\\\slash.raw\"")) << "plain UTF-8 stays as it is:\n" << json;
  }
}

}  // namespace
