// korvane as a user runs it: the real coordinator with its real workers, on
// the fixed ports, in temporary directories; its outputs checked against the
// baseline's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "loss_injection.h"
#include "process.h"
#include "sample_audio.h"
#include "summary_line.h"
#include "wire/protocol.h"

using namespace korvane;

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

program_spec korvane_in(const temp_dir& dir, const std::vector<std::string>& args,
                        const std::string& binary = KORVANE_BIN, const std::vector<std::string>& env = {}) {
  return {binary, args, dir.path, "korvane", env};
}

// What lintvale writes for the same pairs, run in a directory of its own.
std::vector<std::vector<std::uint8_t>> baseline_outputs(const temp_dir& inputs_dir,
                                                        const std::vector<std::string>& inputs) {
  temp_dir dir;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    args.push_back(inputs_dir / inputs[i]);
    args.push_back("out" + std::to_string(i));
  }
  const run_result r = run_program({LINTVALE_BIN, args, dir.path, "lintvale", {}}, run_timeout_ms);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::uint8_t>> outputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) outputs.push_back(read_file(dir / ("out" + std::to_string(i))));
  return outputs;
}

// A UDP socket bound to 127.0.0.1 at port, or -1.
int hold_port(int port, std::uint32_t address = INADDR_LOOPBACK) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The pid of korvane's worker program with worker id, once it runs; -1 when
// the run ends first (its output then tells why). The bound is a run's: under
// ThreadSanitizer vfork is a fork, and each costs a copy of the page tables
// of every input loaded, so the last workers of a large run come seconds late.
pid_t wait_for_worker(child_process& run, const std::string& program, int id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
  while (std::chrono::steady_clock::now() < deadline && !has_ended(run)) {
    for (const pid_t pid : find_processes({program}, "40000")) {
      const auto cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      const std::string text(cmdline.begin(), cmdline.end());
      if (text.size() > 1 && text.substr(text.rfind('\0', text.size() - 2) + 1) == std::to_string(id) + '\0')
        return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!has_ended(run))
    ADD_FAILURE() << "timeout: waited " << run_timeout_ms / 1000 << " s for " << program << " " << id;
  return -1;
}

// The block a run leaves on the screen: the last lines of the output, one
// per file, with no erase sequence after them. Only message lines may stand
// between the last erase sequence and the block (a file that fails last, or
// what stopped the run, is told just above it). The summary line follows the
// block and is taken off first. Empty (and a test failure)
// when the output does not end with such a block.
std::vector<std::string> last_block(const std::string& whole, std::size_t lines) {
  std::string summary;
  const std::string out = without_summary(whole, summary);
  EXPECT_NE(summary, "") << "no summary line after the last block";
  const auto last_erase = out.rfind("\x1b[2K");
  const std::string tail = last_erase == std::string::npos ? out : out.substr(last_erase + 4);
  std::vector<std::string> tail_lines;
  std::size_t at = 0;
  for (std::size_t next; (next = tail.find('\n', at)) != std::string::npos; at = next + 1)
    tail_lines.push_back(tail.substr(at, next - at));
  EXPECT_EQ(at, tail.size()) << "the output must end with a whole line";
  EXPECT_GE(tail_lines.size(), lines) << tail;
  if (at != tail.size() || tail_lines.size() < lines) return {};
  const auto block_start = tail_lines.end() - static_cast<std::ptrdiff_t>(lines);
  for (auto line = tail_lines.begin(); line != block_start; ++line)
    EXPECT_EQ(line->find(" \t["), std::string::npos) << "a display line outside the last block: " << *line;
  return std::vector<std::string>(block_start, tail_lines.end());
}

// True when line ends with text.
bool ends_with(const std::string& line, const std::string& text) {
  return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
}

// The last block of a run that ended by itself: every line carries its total,
// but those of the files failed, whose lines end with "failed" instead.
void expect_final_block(const std::string& out, std::size_t lines, const std::vector<std::size_t>& failed = {}) {
  const auto block = last_block(out, lines);
  for (std::size_t i = 0; i < block.size(); ++i) {
    SCOPED_TRACE(i);
    if (std::find(failed.begin(), failed.end(), i) != failed.end()) {
      EXPECT_TRUE(ends_with(block[i], "s failed")) << block[i];
      EXPECT_EQ(block[i].find(" T: "), std::string::npos) << block[i];
    } else {
      EXPECT_NE(block[i].find(" T: "), std::string::npos) << block[i];
    }
  }
}

struct korvane_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

TEST_F(korvane_test, outputs_are_byte_identical_to_the_baselines) {
  const std::vector<std::vector<std::size_t>> runs = {
      {3 * 11520}, {17280}, {1000}, {11520 * 4 + 777}, {30001, 5000, 8 * 11520}};
  for (const auto& sizes : runs) {
    SCOPED_TRACE(sizes[0]);
    temp_dir dir;
    std::vector<std::string> inputs, args;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      inputs.push_back("in" + std::to_string(i) + ".raw");
      write_file(dir / inputs.back(), make_sample_audio(sizes[i], static_cast<std::uint32_t>(10 + i)));
      args.push_back(inputs.back());
      args.push_back("sub/out" + std::to_string(i) + ".raw");  // created in the working directory
    }
    const auto expected = baseline_outputs(dir, inputs);
    const run_result r = run_program(korvane_in(dir, args), run_timeout_ms);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto output = read_file(dir / ("out" + std::to_string(i) + ".raw"));
      EXPECT_EQ(output.size(), sizes[i]);
      EXPECT_TRUE(output == expected[i]) << "output differs from lintvale's";
    }
    expect_final_block(r.out, sizes.size());
  }
}

TEST_F(korvane_test, wrong_argument_counts_print_the_usage_and_start_nothing) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(11520, 1));
  const std::vector<std::vector<std::string>> cases = {{}, {"in.raw"}, {"in.raw", "out.raw", "in.raw"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const run_result r = run_program(korvane_in(dir, args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Usage: korvane input1 output1 input2 output2 ... \n");
    EXPECT_FALSE(file_exists(dir / "out.raw"));
  }
}

TEST_F(korvane_test, more_than_128_pairs_are_refused_before_anything_starts) {
  temp_dir dir;
  std::vector<std::string> args;
  for (int i = 0; i < 129; ++i) {
    args.push_back("in.raw");
    args.push_back("out.raw");
  }
  const run_result r = run_program(korvane_in(dir, args));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "too many files: 129 pairs given, at most 128\n");
}

TEST_F(korvane_test, an_input_without_a_byte_fails_alone) {
  temp_dir dir;
  write_file(dir / "good.raw", make_sample_audio(3 * 11520, 31));
  write_file(dir / "empty.raw", {});
  const auto expected = baseline_outputs(dir, {"good.raw"});
  const run_result r =
      run_program(korvane_in(dir, {"good.raw", "good.out", "empty.raw", "e.out", "missing.raw", "m.out"}));
  EXPECT_EQ(r.status, 1);
  for (const char* line : {"Error reading frame! - file 1\n", "Error reading frame! - file 2\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  EXPECT_TRUE(read_file(dir / "good.out") == expected[0]);
  for (const char* name : {"e.out", "m.out"}) EXPECT_FALSE(file_exists(dir / name)) << name;
  expect_final_block(r.out, 3, {1, 2});
}

// A single byte is shorter than one sample: its output is that one byte
// of decoded audio, as lintvale writes it, and its line ends at 100 %.
TEST_F(korvane_test, a_one_byte_input_gives_a_one_byte_output_as_lintvale_does) {
  temp_dir dir;
  write_file(dir / "one_byte.raw", {0x42});
  const auto expected = baseline_outputs(dir, {"one_byte.raw"});
  ASSERT_EQ(expected[0].size(), 1u);
  const run_result r = run_program(korvane_in(dir, {"one_byte.raw", "o.out"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(read_file(dir / "o.out") == expected[0]);
  const auto block = last_block(r.out, 1);
  ASSERT_EQ(block.size(), 1u) << r.out;
  EXPECT_NE(block[0].find("] 100% "), std::string::npos) << block[0];
  EXPECT_NE(block[0].find(" T: "), std::string::npos) << block[0];
}

TEST_F(korvane_test, an_unwritable_output_is_reported) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(11520, 32));
  const run_result r = run_program(korvane_in(dir, {"in.raw", "out/", "in.raw", "fine.raw"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write output out/: no file name after the last '/'\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "fine.raw").size(), 11520u);
  expect_final_block(r.out, 2, {0});
}

TEST_F(korvane_test, missing_worker_programs_end_the_run) {
  temp_dir dir;
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  write_file(dir / "in.raw", make_sample_audio(11520, 33));
  const run_result r = run_program(korvane_in(dir, {"in.raw", "out.raw"}, dir / "korvane"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot start tessick 0: " + dir.path + "/tessick: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir / "out.raw"));
}

TEST_F(korvane_test, workers_that_never_announce_themselves_end_the_run) {
  temp_dir dir;
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  // Workers that start and then say nothing.
  for (const char* name : {"tessick", "mirrel"}) {
    write_file(dir / name, {});
    const std::string script = "#!/bin/sh\nexec sleep 60\n";
    write_file(dir / name, std::vector<std::uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
  write_file(dir / "in.raw", make_sample_audio(11520, 34));
  const run_result r = run_program(korvane_in(dir, {"in.raw", "out.raw"}, dir / "korvane"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "workers did not announce themselves within 10 s: mirrel 0 (in.raw), tessick 0 (in.raw)\n");
}

// With 16 files the relay threads are several, each past the deadline: the
// run still says it once, naming the first eight workers and the count of
// the rest.
TEST_F(korvane_test, workers_that_never_announce_themselves_are_told_once) {
  temp_dir dir;
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  for (const char* name : {"tessick", "mirrel"}) {
    const std::string script = "#!/bin/sh\nexec sleep 60\n";
    write_file(dir / name, std::vector<std::uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> args;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "in" + std::to_string(i) + ".raw";
    write_file(dir / name, make_sample_audio(11520, static_cast<std::uint32_t>(60 + i)));
    args.push_back(name);
    args.push_back("out" + std::to_string(i));
  }
  const run_result r = run_program(korvane_in(dir, args, dir / "korvane"), run_timeout_ms);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "workers did not announce themselves within 10 s: mirrel 0 (in0.raw), mirrel 1 (in1.raw), mirrel 2 "
            "(in2.raw), mirrel 3 (in3.raw), mirrel 4 (in4.raw), mirrel 5 (in5.raw), mirrel 6 (in6.raw), mirrel 7 "
            "(in7.raw) and 24 more\n");
}

// A coordinator held up past the workers' deadline (stopped, or starved of
// processor time) first takes the ready messages that came meanwhile: the
// workers were there in time, and the run goes on.
TEST_F(korvane_test, a_start_up_suspended_past_the_deadline_still_runs) {
  temp_dir dir;
  // Workers that start, say so in a file, and wait for the word to go on
  // as the real ones.
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  for (const auto& [name, real] : {std::pair{"tessick", TESSICK_BIN}, std::pair{"mirrel", MIRREL_BIN}}) {
    const std::string script = std::string("#!/bin/sh\ntouch started-") + name + "-$3\n" +
                               "while [ ! -e go ]; do sleep 0.02; done\nexec " + real + " \"$@\"\n";
    write_file(dir / name, std::vector<std::uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
  write_file(dir / "a.raw", make_sample_audio(5 * 11520, 42));
  write_file(dir / "b.raw", make_sample_audio(5 * 11520 + 7, 43));
  const auto expected = baseline_outputs(dir, {"a.raw", "b.raw"});
  // Started as nohup starts it (hangups ignored, which korvane heeds): a
  // stopped process whose process group the kernel finds orphaned gets a
  // SIGHUP with its SIGCONT, and this case is about the deadline, not
  // hangups. sh execs korvane, so the child is korvane itself.
  child_process run =
      start_program({"/bin/sh",
                     {"-c", "trap '' HUP; exec \"$0\" \"$@\"", dir / "korvane", "a.raw", "a.out", "b.raw", "b.out"},
                     dir.path,
                     "sh",
                     {}},
                    dir, "run");
  const auto all_started = [&] {
    for (const char* name : {"tessick", "mirrel"})
      for (const char* id : {"0", "1"})
        if (!file_exists(dir / (std::string("started-") + name + "-" + id))) return false;
    return true;
  };
  poll_until([&] { return all_started() || has_ended(run); }, run_timeout_ms, "every worker to start");
  ASSERT_TRUE(all_started()) << wait_for(run, run_timeout_ms).out;
  // Held up while every worker announces itself, and past the deadline:
  // korvane is resumed once the four ready messages wait in its sockets (a
  // loaded machine may take its time to start the real workers and to let
  // them send).
  const long ready_cost = udp_queue_cost(ready_message_bytes);
  ASSERT_GT(ready_cost, 0) << "the cost of a datagram in a receive queue cannot be read here";
  signal_child(run, SIGSTOP);
  const auto stopped_at = std::chrono::steady_clock::now();
  write_file(dir / "go", {});
  const auto all_bound = [] {
    for (const int port : {50000, 50001, 60000, 60001})
      if (!udp_port_bound(port)) return false;
    return true;
  };
  ASSERT_TRUE(poll_until(all_bound, run_timeout_ms, "the four workers to bind their ports"));
  ASSERT_TRUE(poll_until([&] { return udp_queued_bytes(40000) >= 4 * ready_cost; }, run_timeout_ms,
                         "the four ready messages to wait in korvane's sockets"));
  std::this_thread::sleep_until(stopped_at + std::chrono::seconds(11));
  signal_child(run, SIGCONT);
  const run_result& r = wait_for(run, run_timeout_ms);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("did not announce"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir / "a.out") == expected[0]);
  EXPECT_TRUE(read_file(dir / "b.out") == expected[1]);
  EXPECT_TRUE(coordinator_workers_alive().empty());
}

// A worker that dies takes only its own file along: the others are written
// whole and the run says so with status 1.
TEST_F(korvane_test, a_killed_worker_fails_only_its_own_file) {
  for (const char* program : {"mirrel", "tessick"}) {
    SCOPED_TRACE(program);
    temp_dir dir;
    std::vector<std::string> inputs, args;
    for (int i = 0; i < 4; ++i) {
      inputs.push_back(std::string(1, static_cast<char>('a' + i)) + ".raw");
      write_file(dir / inputs.back(), make_sample_audio(60 * 48000 * 4 + 1000 * i, static_cast<std::uint32_t>(35 + i)));
      args.push_back(inputs.back());
      args.push_back(inputs.back() + ".out");
    }
    const auto expected = baseline_outputs(dir, inputs);
    child_process run = start_program(korvane_in(dir, args), dir, "run");
    const pid_t worker = wait_for_worker(run, program, 1);
    ASSERT_GT(worker, 0) << wait_for(run, run_timeout_ms).out.substr(0, 3000);
    kill(worker, SIGKILL);
    const run_result& r = wait_for(run, run_timeout_ms);
    const std::string end_of_output = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.status, 1) << end_of_output;
    EXPECT_NE(r.err.find("worker " + std::string(program) +
                         " 1 (b.raw) was killed by signal 9 (Killed) before its file was done\n"),
              std::string::npos)
        << end_of_output;
    EXPECT_FALSE(file_exists(dir / "b.raw.out"));
    for (const int i : {0, 2, 3})
      EXPECT_TRUE(read_file(dir / (inputs[i] + ".out")) == expected[i]) << inputs[i] << ": differs from lintvale's";
    EXPECT_TRUE(coordinator_workers_alive().empty());
  }
}

// The report of a run with a file done, a file whose worker was killed and a
// file that could not be read tells every figure of the run and of each
// file, in JSON and CSV alike (read back by python3's json and csv modules,
// tests/scripts/check_report.py), with the run's status; and so does the one
// korvane-batch merges from the batches of the same pairs.
TEST_F(korvane_test, a_run_with_a_killed_worker_reports_every_figure_also_merged_by_korvane_batch) {
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(5 * 11520, 3));
  write_file(dir / "b.raw", make_sample_audio(60 * 48000 * 4, 4));
  const std::vector<std::string> pairs = {"a.raw", "a.out", "b.raw", "b.out", "missing.raw", "m.out"};
  std::string nul_separated;
  for (const std::string& path : pairs) nul_separated += path + '\0';
  write_file(dir / "pairs", std::vector<std::uint8_t>(nul_separated.begin(), nul_separated.end()));
  std::vector<std::string> report_args = {"--json", "r.json", "--csv", "r.csv"};
  report_args.insert(report_args.end(), pairs.begin(), pairs.end());
  std::vector<std::string> batch_args = {"-q", "-n", "2"};
  batch_args.insert(batch_args.end(), report_args.begin(), report_args.end());
  const program_spec batch{KORVANE_BATCH_BIN, batch_args, dir.path, "korvane-batch", {}};
  for (const program_spec& spec : {korvane_in(dir, report_args), batch}) {
    SCOPED_TRACE(spec.path);
    std::remove((dir / "r.json").c_str());
    std::remove((dir / "r.csv").c_str());
    child_process run = start_program(spec, dir, "run");
    const pid_t worker = wait_for_worker(run, "mirrel", 1);
    ASSERT_GT(worker, 0) << wait_for(run, run_timeout_ms).err;
    kill(worker, SIGKILL);
    const run_result& r = wait_for(run, run_timeout_ms);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("worker mirrel 1 (b.raw) was killed by signal 9"), std::string::npos) << r.err;
    const run_result check =
        run_program({"/usr/bin/env",
                     {"python3", CHECK_REPORT_PY, "r.json", "r.csv", "pairs", "done,failed,failed", "1"},
                     dir.path,
                     "check",
                     {}},
                    run_timeout_ms);
    const auto json = read_file(dir / "r.json"), csv = read_file(dir / "r.csv");
    EXPECT_EQ(check.status, 0) << check.err << std::string(json.begin(), json.end())
                               << std::string(csv.begin(), csv.end());
    EXPECT_TRUE(coordinator_workers_alive().empty());
  }
}

// Workers that end at once at start fail their files while the loaders may
// still be opening them: a file's output has one owner at a time (its loader
// until the file is loaded, then the writers), so the failed files leave no
// temporary file and the others are written whole. Under ThreadSanitizer
// this is the case of a writer removing an output its loader still made.
TEST_F(korvane_test, workers_ending_at_start_fail_their_files_while_the_outputs_are_made) {
  const std::vector<int> ending = {40, 50, 55, 60, 63};
  temp_dir dir;
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  std::filesystem::copy_file(MIRREL_BIN, dir / "mirrel");
  // A stand-in tessick: the chosen ids end with status 3 before the real one starts.
  std::string cases;
  for (const int id : ending) cases += (cases.empty() ? "" : "|") + std::to_string(id);
  const std::string script =
      "#!/bin/sh\ncase \"$3\" in " + cases + ") exit 3;; esac\nexec '" + TESSICK_BIN + "' \"$@\"\n";
  write_file(dir / "tessick", std::vector<std::uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(chmod((dir / "tessick").c_str(), 0755), 0);
  std::vector<std::string> inputs, args;
  for (int i = 0; i < 64; ++i) {
    inputs.push_back("f" + std::to_string(i) + ".raw");
    write_file(dir / inputs.back(),
               make_sample_audio(48 * 11520 - 7 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(300 + i)));
    args.push_back(inputs.back());
    args.push_back(inputs.back() + ".out");
  }
  const auto expected = baseline_outputs(dir, inputs);
  args.insert(args.begin(), "-p");
  const run_result r = run_program(korvane_in(dir, args, dir / "korvane"), run_timeout_ms);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(inputs[i]);
    if (std::find(ending.begin(), ending.end(), i) != ending.end()) {
      EXPECT_NE(r.err.find("worker tessick " + std::to_string(i) + " (" + inputs[i] +
                           ") exited with status 3 before its file was done\n"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(file_exists(dir / (inputs[i] + ".out")));
    } else {
      EXPECT_TRUE(read_file(dir / (inputs[i] + ".out")) == expected[i]) << "differs from lintvale's";
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file is left: " << entry.path();
}

TEST_F(korvane_test, a_stop_signal_stops_every_worker) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    temp_dir dir;
    write_file(dir / "a.raw", make_sample_audio(300 * 48000 * 4, 37));
    child_process run = start_program(korvane_in(dir, {"a.raw", "a.out"}), dir, "run");
    ASSERT_GT(wait_for_worker(run, "mirrel", 0), 0) << wait_for(run, run_timeout_ms).out.substr(0, 3000);
    signal_child(run, sig);
    const run_result& r = wait_for(run, run_timeout_ms);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_NE(r.err.find("stopped by signal " + std::to_string(sig)), std::string::npos);
    EXPECT_TRUE(coordinator_workers_alive().empty());
  }
}

TEST_F(korvane_test, a_coordinator_killed_outright_takes_its_workers_along) {
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(300 * 48000 * 4, 38));
  child_process run = start_program(korvane_in(dir, {"a.raw", "a.out"}), dir, "run");
  ASSERT_GT(wait_for_worker(run, "tessick", 0), 0) << wait_for(run, run_timeout_ms).out.substr(0, 3000);
  signal_child(run, SIGKILL);
  wait_for(run, run_timeout_ms);
  // They go with it, though not in the same instant.
  EXPECT_TRUE(poll_until([] { return coordinator_workers_alive().empty(); }, run_timeout_ms,
                         "the workers to end after their coordinator"));
}

TEST_F(korvane_test, a_held_coordinator_port_ends_the_run_without_a_kill_message) {
  const int coordinator = hold_port(40000, INADDR_ANY);
  ASSERT_GE(coordinator, 0);
  const int stand_in = hold_port(50000);  // where a running coordinator's encoder 0 would listen
  ASSERT_GE(stand_in, 0);
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(11520, 39));
  const run_result r = run_program(korvane_in(dir, {"in.raw", "out.raw"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bind socket error.\nport 40000: bind: Address already in use\n");
  std::uint8_t byte;
  EXPECT_LT(recv(stand_in, &byte, 1, MSG_DONTWAIT), 0) << "a kill message reached port 50000";
  close(stand_in);
  close(coordinator);
}

TEST_F(korvane_test, a_port_still_held_after_the_kill_messages_ends_the_run) {
  const int stale = hold_port(50000);
  ASSERT_GE(stale, 0);
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(11520, 40));
  const run_result r = run_program(korvane_in(dir, {"in.raw", "out.raw"}));
  close(stale);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "port 50000 is held by another process: Address already in use\n");
}

TEST_F(korvane_test, a_stale_worker_of_an_earlier_run_is_cleared) {
  temp_dir dir;
  // A decoder worker left on port 60000, as an earlier run may leave one.
  child_process stale = start_program({MIRREL_BIN, {"60000", "40000", "0"}, dir.path, "mirrel", {}}, dir, "stale");
  ASSERT_GT(wait_for_worker(stale, "mirrel", 0), 0);
  write_file(dir / "in.raw", make_sample_audio(2 * 11520, 41));
  const auto expected = baseline_outputs(dir, {"in.raw"});
  const run_result r = run_program(korvane_in(dir, {"in.raw", "out.raw"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(read_file(dir / "out.raw") == expected[0]);
  EXPECT_TRUE(wait_for(stale, run_timeout_ms).exited) << "the stale worker ends on its kill message";
}

// Two coordinators started together race for the port: one runs, the other
// says so, writes nothing and leaves the winner's workers alone.
TEST_F(korvane_test, of_two_coordinators_started_together_one_runs_and_the_other_is_refused) {
  constexpr int files = 4;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each coordinator in a directory of its own, with inputs of its own, so
    // that outputs written for the wrong one would show.
    temp_dir dirs[2];
    std::vector<std::string> args[2];
    std::vector<std::vector<std::uint8_t>> expected[2];
    for (int c = 0; c < 2; ++c) {
      std::vector<std::string> inputs;
      for (int i = 0; i < files; ++i) {
        inputs.push_back("in" + std::to_string(i) + ".raw");
        write_file(dirs[c] / inputs.back(),
                   make_sample_audio(40 * 11520, static_cast<std::uint32_t>(200 + 20 * round + 10 * c + i)));
        args[c].push_back(inputs.back());
        args[c].push_back("out" + std::to_string(i) + ".raw");
      }
      expected[c] = baseline_outputs(dirs[c], inputs);
    }
    temp_dir logs;
    child_process runs[2] = {start_program(korvane_in(dirs[0], args[0]), logs, "first"),
                             start_program(korvane_in(dirs[1], args[1]), logs, "second")};
    const run_result results[2] = {wait_for(runs[0], run_timeout_ms), wait_for(runs[1], run_timeout_ms)};
    ASSERT_TRUE(results[0].exited && results[1].exited);
    const int winner = results[0].status == 0 ? 0 : 1;
    const run_result& won = results[winner];
    const run_result& lost = results[1 - winner];
    EXPECT_EQ(won.status, 0) << won.out.substr(won.out.size() > 3000 ? won.out.size() - 3000 : 0);
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "bind socket error.\nport 40000: another korvane holds it\n");
    for (int i = 0; i < files; ++i) {
      SCOPED_TRACE(i);
      const std::string output = "out" + std::to_string(i) + ".raw";
      EXPECT_TRUE(read_file(dirs[winner] / output) == expected[winner][i]) << "output differs from lintvale's";
      EXPECT_FALSE(file_exists(dirs[1 - winner] / output)) << "the refused coordinator wrote an output";
    }
    expect_final_block(won.out, files);
  }
}

// One run of 32 files spread over every relay thread, whatever their count:
// short files finish, an empty and a missing input fail, long files are still
// running when the run is stopped, or when one long file's decoder is killed.
// A stopped run keeps the outputs of the files that had ended and writes no
// other; a killed decoder fails only its own file and the run goes on to the
// end. No worker is left either way.
TEST_F(korvane_test, a_run_stopped_or_a_worker_killed_mid_way_loses_only_what_it_must) {
  // One letter per file: L long (300 s), 1 and 2 one and two frames (a short
  // tail on some), E empty, M missing. The long files fall on every thread
  // for 2 to 6 threads, beside short ones.
  const std::string layout = "L121L12L2E2L21L121L12LM12L21L12L";
  constexpr int killed_decoder = 18;  // a long file
  ASSERT_EQ(layout.at(killed_decoder), 'L');
  temp_dir inputs_dir;
  std::vector<std::string> inputs, short_inputs;
  const auto long_audio = make_sample_audio(300 * 48000 * 4, 70);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const char kind = layout[i];
    inputs.push_back("f" + std::to_string(i) + ".raw");
    const std::string path = inputs_dir / inputs.back();
    if (kind == 'L') write_file(path, long_audio);
    if (kind == 'E') write_file(path, {});
    if (kind == '1' || kind == '2') {
      const std::size_t bytes = (kind == '1' ? 11520 : 2 * 11520) - (i % 4 == 3 ? 777 : 0);
      write_file(path, make_sample_audio(bytes, static_cast<std::uint32_t>(300 + i)));
      short_inputs.push_back(inputs.back());
    }
  }
  const auto short_expected = baseline_outputs(inputs_dir, short_inputs);
  const auto long_expected = baseline_outputs(inputs_dir, {inputs[0]});

  const struct {
    const char* what;     // how the run is stopped
    bool kill_decoder;    // SIGKILL to the decoder of the long file killed_decoder; else SIGINT to korvane
    int status;           // the run's exit status
    std::string message;  // the line that tells why the run ended
  } cases[] = {
      {"SIGINT", false, 130, "stopped by signal 2 (Interrupt): workers stopped\n"},
      {"a decoder killed", true, 1,
       "worker mirrel " + std::to_string(killed_decoder) + " (f" + std::to_string(killed_decoder) +
           ".raw) was killed by signal 9 (Killed) before its file was done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;  // working directory: the outputs land here
    std::vector<std::string> args;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      args.push_back(inputs_dir / inputs[i]);
      args.push_back("f" + std::to_string(i) + ".out");
    }
    child_process run = start_program(korvane_in(dir, args), dir, "run");
    const pid_t decoder = wait_for_worker(run, "mirrel", killed_decoder);
    ASSERT_GT(decoder, 0) << wait_for(run, run_timeout_ms).out.substr(0, 3000);
    // Stopped once every short file has been written whole; the long ones
    // take thousands of round trips more.
    poll_until(
        [&] {
          if (has_ended(run)) return true;
          std::size_t written = 0;
          for (std::size_t i = 0, s = 0; i < layout.size(); ++i)
            if (layout[i] == '1' || layout[i] == '2')
              written += read_file(dir / ("f" + std::to_string(i) + ".out")).size() == short_expected[s++].size();
          return written == short_inputs.size();
        },
        run_timeout_ms, "every short file to be written");
    if (c.kill_decoder)
      kill(decoder, SIGKILL);
    else
      signal_child(run, SIGINT);
    const run_result& r = wait_for(run, run_timeout_ms);
    const std::string end_of_output = r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);
    ASSERT_TRUE(r.exited) << end_of_output;
    EXPECT_EQ(r.status, c.status) << end_of_output;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << end_of_output;
    EXPECT_TRUE(coordinator_workers_alive().empty());
    // No output's temporary file is left, whatever became of its file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      EXPECT_NE(entry.path().filename().string().rfind(".f", 0), 0u) << entry.path();

    const auto block = last_block(r.out, layout.size());
    for (std::size_t i = 0, s = 0; i < layout.size(); ++i) {
      SCOPED_TRACE(inputs[i]);
      const char kind = layout[i];
      const std::string output = dir / ("f" + std::to_string(i) + ".out");
      if (kind == '1' || kind == '2') {
        EXPECT_TRUE(read_file(output) == short_expected[s++]) << "output differs from lintvale's";
      } else if (kind == 'L' && c.kill_decoder && static_cast<int>(i) != killed_decoder) {
        EXPECT_TRUE(read_file(output) == long_expected[0]) << "output differs from lintvale's";
      } else {
        EXPECT_FALSE(file_exists(output));
      }
      if (kind == 'E' || kind == 'M') {
        // The reason first, as lintvale gives it, then the frame error.
        const auto reason = r.err.find("cannot read input " + inputs_dir / inputs[i] + ": " +
                                       (kind == 'E' ? "the file is empty" : "No such file or directory") + "\n");
        const auto frame_error = r.err.find("Error reading frame! - file " + std::to_string(i) + "\n");
        EXPECT_NE(reason, std::string::npos);
        EXPECT_NE(frame_error, std::string::npos);
        EXPECT_LT(reason, frame_error);
      }
      if (block.empty()) continue;
      // Its line in the last block, with its total once the file has ended.
      EXPECT_EQ(block[i].rfind(inputs[i] + " ", 0), 0u) << block[i];
      if (kind == 'E' || kind == 'M' || (c.kill_decoder && static_cast<int>(i) == killed_decoder)) {
        EXPECT_TRUE(ends_with(block[i], "s failed")) << block[i];
      } else if (kind != 'L' || c.kill_decoder) {
        EXPECT_NE(block[i].find(" T: "), std::string::npos) << block[i];
      } else {
        EXPECT_EQ(block[i].find(" T: "), std::string::npos) << block[i];
      }
    }
  }
}

// Lost replies are asked for again; the workers answer a repeated request
// without coding the frame twice, so the outputs stay the baseline's.
TEST_F(korvane_test, lost_replies_are_recovered_and_outputs_stay_the_baselines) {
  const struct {
    int files;
    std::size_t bytes;
    int drop_every;
  } cases[] = {{16, 20 * 11520 + 4321, 50}, {128, 3 * 11520, 50}, {4, 6 * 11520, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    temp_dir dir;
    std::vector<std::string> inputs, args;
    for (int i = 0; i < c.files; ++i) {
      inputs.push_back("in" + std::to_string(i) + ".raw");
      write_file(dir / inputs.back(),
                 make_sample_audio(c.bytes + static_cast<std::size_t>(i) * 1000, static_cast<std::uint32_t>(100 + i)));
      args.push_back(inputs.back());
      args.push_back("out" + std::to_string(i));
    }
    const auto expected = baseline_outputs(dir, inputs);
    const run_result r =
        run_program(korvane_in(dir, args, KORVANE_BIN, drop_replies_environment(c.drop_every)), run_timeout_ms);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    for (int i = 0; i < c.files; ++i)
      EXPECT_TRUE(read_file(dir / ("out" + std::to_string(i))) == expected[i]) << "file " << i;
    expect_final_block(r.out, static_cast<std::size_t>(c.files));
  }
}

// Workers that live but never answer fail the file after its tries, instead
// of holding the run for ever.
TEST_F(korvane_test, replies_that_never_come_fail_the_file_after_its_tries) {
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(4 * 11520, 51));
  const run_result r =
      run_program(korvane_in(dir, {"a.raw", "a.out"}, KORVANE_BIN, drop_replies_environment(1)), run_timeout_ms);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file 0 (a.raw): frame 0: no reply from tessick 0 after 8 tries\n"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir / "a.out"));
}

// A worker's failure reply, or a frame that decodes to the wrong length,
// fails that file alone; the other files still end with their outputs.
TEST_F(korvane_test, a_frame_that_fails_in_its_worker_fails_its_file_alone) {
  temp_dir dir;
  std::filesystem::copy_file(KORVANE_BIN, dir / "korvane");
  std::filesystem::copy_file(TESSICK_BIN, dir / "tessick");
  std::filesystem::copy_file(FAULTY_MIRREL_BIN, dir / "mirrel");
  for (const char* name : {"a.raw", "b.raw", "c.raw", "d.raw"})
    write_file(dir / name, make_sample_audio(3 * 11520, static_cast<std::uint32_t>(name[0])));
  const auto expected = baseline_outputs(dir, {"a.raw", "d.raw"});
  const run_result r = run_program(
      korvane_in(dir, {"a.raw", "a.out", "b.raw", "b.out", "c.raw", "c.out", "d.raw", "d.out"}, dir / "korvane"),
      run_timeout_ms);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file 1 (b.raw): frame 1: the decoder failed (code -4)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("file 2 (c.raw): frame 0: decoded 960 samples per channel instead of 2880\n"), std::string::npos)
      << r.err;
  // A message of no known type from a worker of the run is a protocol
  // fault: said once, and the file goes on.
  const auto unknown = r.err.find("Received unknown packet!\n");
  EXPECT_NE(unknown, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Received unknown packet!", unknown + 1), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir / "a.out") == expected[0]);
  EXPECT_FALSE(file_exists(dir / "b.out"));
  EXPECT_FALSE(file_exists(dir / "c.out"));
  EXPECT_TRUE(read_file(dir / "d.out") == expected[1]);
  expect_final_block(r.out, 4, {1, 2});
}

// Whatever anyone else sends to the coordinator's port during a run is
// dropped without a word and without touching the run: well-formed replies
// and ready messages, truncated or oversized ones, ids outside the run,
// replies to frames that are not in flight, and a flood of one-byte
// datagrams of no known type.
TEST_F(korvane_test, strangers_datagrams_change_nothing_and_say_nothing) {
  temp_dir dir;
  write_file(dir / "a.raw", make_sample_audio(400 * 11520, 61));
  write_file(dir / "b.raw", make_sample_audio(400 * 11520 + 3, 62));
  const auto expected = baseline_outputs(dir, {"a.raw", "b.raw"});
  child_process run = start_program(korvane_in(dir, {"a.raw", "a.out", "b.raw", "b.out"}), dir, "run");
  ASSERT_GT(wait_for_worker(run, "mirrel", 1), 0) << wait_for(run, run_timeout_ms).out.substr(0, 3000);

  parameter_list params{2880, 48000, 2, 2049, 64000, 2880, 5760};
  std::vector<std::uint8_t> buffer(max_message_bytes);
  std::vector<std::int16_t> pcm(5760, 1000);
  const auto message = [&](int length) { return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length); };
  std::vector<std::vector<std::uint8_t>> strays;
  for (const std::int32_t file_id : {0, 1, 2, -1, 127}) {
    for (const std::int32_t frame_id : {0, 5, 100000, -1}) {
      const frame_header header{params, file_id, frame_id};
      const std::uint8_t packet[3] = {0xfc, 0xff, 0xfe};
      strays.push_back(message(write_encoded_reply(buffer.data(), buffer.size(), header, packet, 3)));
      strays.push_back(message(write_decoded_reply(buffer.data(), buffer.size(), header, pcm.data(), 2880)));
      strays.push_back(message(write_decoded_reply(buffer.data(), buffer.size(), header, pcm.data(), -4)));
    }
  }
  const std::size_t whole = strays.size();
  for (std::size_t i = 0; i < whole; ++i)
    for (const std::size_t cut : {std::size_t{1}, std::size_t{6}, std::size_t{40}, std::size_t{41}})
      if (strays[i].size() > cut)
        strays.push_back(std::vector<std::uint8_t>(strays[i].begin(), strays[i].begin() + cut));
  for (const std::int32_t id : {2, 100, -1, 127}) {
    strays.push_back(message(write_ready(buffer.data(), buffer.size(), decoder_role, id)));
    strays.push_back(message(write_ready(buffer.data(), buffer.size(), encoder_role, id)));
  }
  strays.push_back({'S', 'X', 0, 0, 0, 0});
  strays.push_back({'E'});
  strays.push_back({'D'});
  strays.push_back({'K', 0});

  const int sock = hold_port(0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(40000);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int round = 0; round < 5 && !has_ended(run); ++round) {
    for (const auto& d : strays) sendto(sock, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Then a flood, as fast as one socket sends, until the run ends.
  const std::uint8_t junk = 'j';
  long flooded = 0;
  while (!has_ended(run))
    for (int n = 0; n < 1000; ++n)
      flooded += sendto(sock, &junk, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
  close(sock);
  const run_result& r = wait_for(run, run_timeout_ms);
  EXPECT_GT(flooded, 0);
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(r.err.find("Received unknown packet!"), std::string::npos);
  expect_final_block(r.out, 2);
  EXPECT_TRUE(read_file(dir / "a.out") == expected[0]);
  EXPECT_TRUE(read_file(dir / "b.out") == expected[1]);
}

}  // namespace

namespace {

// A run of either program in cwd, as a user starts it there.
struct program_case {
  const char* name;  // "korvane" or "lintvale"
  std::string binary;
};
const program_case both_programs[] = {{"korvane", KORVANE_BIN}, {"lintvale", LINTVALE_BIN}};

// What a program says of its failures: both on standard error.
const std::string& failure_lines(const program_case&, const run_result& r) { return r.err; }

}  // namespace

// A pair whose output would destroy one of the run's inputs or an earlier
// output, or whose input or output is no regular file, is refused before
// anything runs, with one line naming it: that file fails and writes
// nothing, the others are written, and nothing waits for a FIFO.
TEST_F(korvane_test, a_pair_that_would_destroy_a_file_or_wait_on_a_fifo_is_refused_alone) {
  const auto song = make_sample_audio(3 * 11520 + 5, 81);
  const auto other = make_sample_audio(2 * 11520, 82);
  temp_dir sources;
  write_file(sources / "song.raw", song);
  write_file(sources / "other.raw", other);
  const auto expected = baseline_outputs(sources, {"song.raw", "other.raw"});
  const struct {
    const char* what;
    std::vector<std::string> args;  // run in dir/music; the good pair is always other.raw -> good.out
    std::string line;               // the refusal
  } cases[] = {
      {"output onto its own input",
       {"song.raw", "../out/song.raw"},
       "cannot write output ../out/song.raw: it would overwrite the input song.raw"},
      {"output onto a later input",
       {"x.raw", "song.raw"},
       "cannot write output song.raw: it would overwrite the input song.raw"},
      {"output through a link onto an input",
       {"song.raw", "link.raw"},
       "cannot write output link.raw: it would overwrite the input song.raw"},
      {"two outputs of one name",
       {"song.raw", "A/take.raw", "x.raw", "B/take.raw"},
       "cannot write output B/take.raw: it would overwrite the output A/take.raw"},
      {"a second output that is the first through a link",
       {"song.raw", "take.raw", "x.raw", "to-take.raw"},
       "cannot write output to-take.raw: it would overwrite the output take.raw"},
      {"a FIFO input", {"fifo", "f.out"}, "cannot read input fifo: not a regular file"},
      {"a FIFO output", {"song.raw", "fifo"}, "cannot write output fifo: not a regular file"},
  };
  for (const auto& program : both_programs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.what);
      temp_dir dir;
      const std::string music = dir / "music";
      std::filesystem::create_directories(music);
      write_file(music + "/song.raw", song);
      write_file(music + "/x.raw", song);
      write_file(music + "/other.raw", other);
      std::filesystem::create_symlink("song.raw", music + "/link.raw");
      std::filesystem::create_symlink("take.raw", music + "/to-take.raw");  // take.raw is not made yet
      ASSERT_EQ(mkfifo((music + "/fifo").c_str(), 0644), 0);
      std::vector<std::string> args = c.args;
      // x.raw's output lands on song.raw when song.raw is also an input.
      if (std::string(c.what) == "output onto a later input") args.insert(args.end(), {"song.raw", "s.out"});
      args.insert(args.end(), {"other.raw", "good.out"});
      const run_result r = run_program({program.binary, args, music, program.name, {}}, run_timeout_ms);
      EXPECT_TRUE(r.exited && !r.timed_out);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string& lines = failure_lines(program, r);
      EXPECT_NE(lines.find(c.line + "\n"), std::string::npos) << lines;
      EXPECT_TRUE(read_file(music + "/song.raw") == song) << "an input was overwritten";
      EXPECT_TRUE(read_file(music + "/good.out") == expected[1]) << "the good pair's output differs from lintvale's";
      if (std::string(c.what) == "two outputs of one name" ||
          std::string(c.what) == "a second output that is the first through a link") {
        EXPECT_TRUE(read_file(music + "/take.raw") == expected[0]) << "the first pair's output";
      }
    }
  }
}

// Names with control characters, into files (a log read on a terminal
// later): the display and the failure lines show them escaped, and no
// control character reaches the output but the line breaks, the display's
// tabs and its erase sequences.
TEST_F(korvane_test, names_reach_files_with_their_control_characters_escaped) {
  temp_dir dir;
  const std::string title = "t\x1b]0;X\a.raw", broken = "two\nlines.raw";
  write_file(dir / title, make_sample_audio(2 * 11520, 86));
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    const run_result r = run_program({program.binary,
                                      {title, "t.out", "gone\x1b[2J.raw", "g.out", title, broken + "/t.out"},
                                      dir.path,
                                      program.name,
                                      {}},
                                     run_timeout_ms);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string& lines = failure_lines(program, r);
    EXPECT_NE(lines.find("cannot read input gone\\x1b[2J.raw: No such file or directory\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("cannot write output two\\nlines.raw/t.out: it would overwrite the output t.out\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(r.out.find("t\\x1b]0;X\\a.raw \t["), std::string::npos) << "the display line names it escaped\n" << r.out;
    const std::string erase = "\x1b[A\x1b[2K";
    for (std::string text : {r.out, r.err}) {
      for (std::size_t at; (at = text.find(erase)) != std::string::npos;) text.erase(at, erase.size());
      for (const char c : text)
        EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20)
            << "a control character " << static_cast<int>(c);
    }
  }
}

// A WAV given as an input is decoded by both programs alike, and one that
// cannot be decoded fails alone with one line naming what it is, while the
// other pairs run (audio_files_test has the rest). With --raw both programs
// take the WAV as PCM, header and all, and agree on the output.
TEST_F(korvane_test, a_container_input_is_decoded_and_one_that_cannot_be_fails_alone) {
  temp_dir dir;
  const auto other = make_sample_audio(2 * 11520, 84);
  auto wav = make_sample_audio(3 * 11520 + 44, 85);
  const std::vector<std::uint8_t> header = {
      'R', 'I', 'F',  'F',  0x24, 0x87, 0, 0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0,    1, 0,
      2,   0,   0x80, 0xBB, 0,    0,    0, 0xEE, 2,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0x87, 0, 0};
  std::copy(header.begin(), header.end(), wav.begin());
  write_file(dir / "song.wav", wav);
  // The same header of a codec (0x7777) no decoder knows.
  auto odd = wav;
  odd[20] = odd[21] = 0x77;
  write_file(dir / "odd.wav", odd);
  write_file(dir / "other.raw", other);
  const auto expected = baseline_outputs(dir, {"other.raw"});
  std::vector<std::vector<std::uint8_t>> decoded_outputs, raw_outputs;
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    const run_result run = run_program({program.binary,
                                        {"song.wav", "song.out", "odd.wav", "odd.out", "other.raw", "other.out"},
                                        dir.path,
                                        program.name,
                                        {}},
                                       run_timeout_ms);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string& lines = failure_lines(program, run);
    const std::string line = "cannot read input odd.wav: a WAV file that cannot be decoded (";
    ASSERT_EQ(lines.rfind(line, 0), 0u) << lines;
    EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "more than one line: " << lines;
    EXPECT_FALSE(file_exists(dir / "odd.out"));
    decoded_outputs.push_back(read_file(dir / "song.out"));
    EXPECT_EQ(decoded_outputs.back().size(), 3u * 11520) << "the WAV's samples, without its header";
    EXPECT_TRUE(read_file(dir / "other.out") == expected[0]) << "the other pair's output differs from lintvale's";
    std::remove((dir / "song.out").c_str());

    const run_result taken =
        run_program({program.binary, {"--raw", "song.wav", "song.out"}, dir.path, program.name, {}}, run_timeout_ms);
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    raw_outputs.push_back(read_file(dir / "song.out"));
    EXPECT_EQ(raw_outputs.back().size(), wav.size());
    std::remove((dir / "song.out").c_str());
  }
  EXPECT_TRUE(decoded_outputs[0] == decoded_outputs[1]) << "korvane's output of the WAV differs from lintvale's";
  EXPECT_TRUE(raw_outputs[0] == raw_outputs[1]) << "korvane's output of the WAV as PCM differs from lintvale's";
}

// Raw PCM whose left channel holds at -1 (bytes FF FF, a sync word at every
// sample) and whose right is a 1 kHz sine at -20 dBFS, 2 s, starts as MPEG
// frames would; both programs take it as the PCM it is, and agree.
TEST_F(korvane_test, pcm_with_a_channel_held_at_minus_one_is_not_taken_for_mp3) {
  temp_dir dir;
  std::vector<std::uint8_t> pcm;
  for (int n = 0; n < 2 * 48000; ++n) {
    const int right = static_cast<int>(std::floor(3276.7 * std::sin(2 * M_PI * (1000.0 * n / 48000 + 11.0 / 64))));
    pcm.insert(pcm.end(), {0xFF, 0xFF, static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(right >> 8)});
  }
  write_file(dir / "held.raw", pcm);
  std::vector<std::vector<std::uint8_t>> outputs;
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    const run_result r =
        run_program({program.binary, {"-q", "held.raw", "held.out"}, dir.path, program.name, {}}, run_timeout_ms);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    outputs.push_back(read_file(dir / "held.out"));
    EXPECT_EQ(outputs.back().size(), pcm.size());
    std::remove((dir / "held.out").c_str());
  }
  EXPECT_TRUE(outputs[0] == outputs[1]) << "korvane's output differs from lintvale's";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Inputs are read and outputs written in pieces: an input larger than the
// whole address space the process may have (so neither it nor its output
// could ever be held whole) goes through all the same, and the run ends in
// order.
TEST_F(korvane_test, an_input_larger_than_the_memory_limit_allows_whole_goes_through) {
  temp_dir dir;
  {
    // 240 MB of silence, sparse on the disk.
    std::FILE* big = std::fopen((dir / "big.raw").c_str(), "w");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(ftruncate(fileno(big), 240000000), 0);
    std::fclose(big);
  }
  write_file(dir / "small.raw", make_sample_audio(2 * 11520, 83));
  const auto expected = baseline_outputs(dir, {"small.raw"});
  for (const auto& program : both_programs) {
    SCOPED_TRACE(program.name);
    // 200 MB of address space, less than the input alone; a run of two
    // files needs about 40 MB.
    const run_result r =
        run_program({"/bin/sh",
                     {"-c", "ulimit -v 200000 && exec \"$0\" big.raw big.out small.raw small.out", program.binary},
                     dir.path,
                     "sh",
                     {}},
                    run_timeout_ms);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "big.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 240000000);
    EXPECT_TRUE(read_file(dir / "small.out") == expected[0]);
    std::remove((dir / "small.out").c_str());
    std::remove((dir / "big.out").c_str());
  }
}
#endif
