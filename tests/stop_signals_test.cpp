// How both programs take the signals that stop a run, as a user sends them:
// under nohup, while the outputs are being written, with a standard output
// nobody reads, and as Ctrl-C sends them to a whole process group.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "process.h"
#include "sample_audio.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

struct stop_signals_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

// Inputs a.raw, b.raw, ... in dir of bytes each (a little more for each
// later one), and the pairs that send each to NAME.out.
std::vector<std::string> write_pairs(const temp_dir& dir, int count, std::size_t bytes) {
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".raw";
    write_file(dir / name,
               make_sample_audio(bytes + 4 * 1000 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(70 + i)));
    args.push_back(name);
    args.push_back(name + ".out");
  }
  return args;
}

// lintvale's output for each pair of args (inputs in dir).
std::vector<std::vector<std::uint8_t>> baseline_outputs(const temp_dir& dir, const std::vector<std::string>& args) {
  temp_dir work;
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    pairs.push_back(dir / args[i]);
    pairs.push_back("out" + std::to_string(i / 2));
  }
  const run_result r = run_program({LINTVALE_BIN, pairs, work.path, "lintvale", {}}, run_timeout_ms);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::uint8_t>> outputs;
  for (std::size_t i = 0; i < args.size() / 2; ++i) outputs.push_back(read_file(work / ("out" + std::to_string(i))));
  return outputs;
}

// Waits until what() holds or the run ends; true when it holds. Reaching
// the hang bound first fails the test as a timeout.
template <typename condition>
bool wait_until(child_process& run, condition what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
  while (!what()) {
    if (has_ended(run)) return what();
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "timeout: the run neither ended nor came to the point waited for within "
                    << run_timeout_ms / 1000 << " s";
      return what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool runs_program(pid_t pid, const std::string& name) {
  char target[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(n));
  return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// The process group of pid, from /proc/PID/stat (after the name in
// parentheses: state, parent, group); -1 when it cannot be read.
pid_t process_group_of(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text(stat.begin(), stat.end());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  char state = 0;
  int parent = 0, group = -1;
  if (std::sscanf(text.c_str() + name_end + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return group;
}

// `nohup PROGRAM ... &` then SIGHUP: nohup ignores the signal before the
// program starts, and it stays ignored: the run goes on to its end.
TEST_F(stop_signals_test, nohup_keeps_the_run_going_through_a_hangup) {
  for (const auto& [what, binary] : {std::pair{"korvane", KORVANE_BIN}, std::pair{"lintvale", LINTVALE_BIN}}) {
    SCOPED_TRACE(what);
    temp_dir dir;
    const std::vector<std::string> args = write_pairs(dir, 3, 30 * 192000);
    const auto expected = baseline_outputs(dir, args);
    std::vector<std::string> command = {binary};
    command.insert(command.end(), args.begin(), args.end());
    child_process run = start_program({"/usr/bin/nohup", command, dir.path, "nohup", {}}, dir, "run");
    // Once nohup has made way for the program, the signal is ignored.
    ASSERT_TRUE(wait_until(run, [&] { return runs_program(run.pid, std::string("/") + what); }));
    if (std::string(what) == "korvane") {
      ASSERT_TRUE(wait_until(run, [&] { return !coordinator_workers_alive().empty(); }));
    }
    signal_child(run, SIGHUP);
    const run_result& r = wait_for(run, run_timeout_ms);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
    EXPECT_EQ(r.err.find("stopped by signal"), std::string::npos);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(read_file(dir / args[2 * i + 1]) == expected[i]) << args[2 * i] << ": differs from lintvale's";
  }
}

// The outputs held at a gate (support/hold_outputs.cpp) as they are put in
// place, once every file has been through its workers: a SIGINT then still
// stops the run. The outputs in hand end whole; no other is put in place
// after the signal, and no temporary file is left.
TEST_F(stop_signals_test, a_stop_while_the_outputs_are_written_writes_nothing_more) {
  temp_dir dir;
  const std::vector<std::string> args = write_pairs(dir, 12, 2 * 192000);
  const auto expected = baseline_outputs(dir, args);
  std::string preload = HOLD_OUTPUTS_LIB;
  if (!std::string(SANITIZER_RUNTIME_LIB).empty()) preload = std::string(SANITIZER_RUNTIME_LIB) + ":" + preload;
  child_process run = start_program({KORVANE_BIN, args, dir.path, "korvane", {"LD_PRELOAD=" + preload}}, dir, "run");
  const auto held = [&] {
    int count = 0;
    for (std::size_t i = 1; i < args.size(); i += 2) count += file_exists(dir / (args[i] + ".held"));
    return count;
  };
  // Every writer is at the gate, and the relays are done: their workers are gone.
  ASSERT_TRUE(wait_until(run, [&] { return held() > 0 && coordinator_workers_alive().empty(); }))
      << wait_for(run, run_timeout_ms).out;
  const int in_hand = held();
  signal_child(run, SIGINT);
  // The main thread takes the signal whatever the writers do; give it a
  // look before the gate opens (the outcome holds either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  write_file(dir / "release", {});
  const run_result& r = wait_for(run, run_timeout_ms);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 130) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_NE(r.err.find("stopped by signal 2 (Interrupt): workers stopped\n"), std::string::npos) << r.err;
  int written = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string output = dir / args[2 * i + 1];
    if (!file_exists(output)) continue;
    ++written;
    EXPECT_TRUE(file_exists(output + ".held")) << output << ": written without passing the gate";
    EXPECT_TRUE(read_file(output) == expected[i]) << output << ": not whole";
  }
  EXPECT_LE(written, held());
  EXPECT_GE(held(), in_hand);
  EXPECT_LT(written, static_cast<int>(expected.size())) << "every output was written after the stop";
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << "left: " << entry.path();
}

// Standard output a pipe that is full and that nobody reads (`| less` on
// its first page): the files go through, the workers go when the relays are
// done, and SIGTERM ends the run while the display is stuck in its write.
TEST_F(stop_signals_test, a_stalled_standard_output_holds_neither_the_workers_nor_a_stop) {
  temp_dir dir;
  const std::vector<std::string> args = write_pairs(dir, 16, 5 * 192000);
  const auto expected = baseline_outputs(dir, args);
  // The reader sleeps; the pipe is filled to the brim before korvane starts.
  const std::string script =
      "exec 3> >(exec sleep 120); dd if=/dev/zero of=/dev/fd/3 bs=4096 count=64 oflag=nonblock 2>/dev/null; "
      "exec \"$0\" \"$@\" >&3 3>&-";
  std::vector<std::string> command = {"-c", script, KORVANE_BIN};
  command.insert(command.end(), args.begin(), args.end());
  child_process run = start_program({"/bin/bash", command, dir.path, "bash", {}}, dir, "run");
  ASSERT_TRUE(wait_until(run, [&] { return runs_program(run.pid, "/korvane"); }));
  const auto all_written = [&] {
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (read_file(dir / args[2 * i + 1]) != expected[i]) return false;
    return true;
  };
  ASSERT_TRUE(wait_until(run, all_written)) << wait_for(run, run_timeout_ms).err;
  EXPECT_TRUE(wait_until(run, [] { return coordinator_workers_alive().empty(); })) << "the workers outlived the relays";
  EXPECT_FALSE(has_ended(run)) << "the display's last block cannot have been written";
  signal_child(run, SIGTERM);
  const run_result& r = wait_for(run, run_timeout_ms);
  EXPECT_FALSE(r.timed_out) << "SIGTERM did not end the run";
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_TRUE(all_written());
}

// Ctrl-C sends SIGINT to the terminal's whole foreground process group:
// korvane stops the run itself and no worker of a file in flight is told
// as killed by it.
TEST_F(stop_signals_test, a_stop_sent_to_the_process_group_reaches_korvane_alone) {
  temp_dir dir;
  const std::vector<std::string> args = write_pairs(dir, 4, 300 * 192000);
  std::vector<std::string> command = {KORVANE_BIN};
  command.insert(command.end(), args.begin(), args.end());
  // setsid: korvane leads a process group of its own, as a shell's job does.
  child_process run = start_program({"/usr/bin/setsid", command, dir.path, "setsid", {}}, dir, "run");
  ASSERT_TRUE(wait_until(run, [&] {
    return runs_program(run.pid, "/korvane") && coordinator_workers_alive().size() == 8;
  })) << wait_for(run, run_timeout_ms).out.substr(0, 2000);
  // Out of the group's reach: no worker is in korvane's process group.
  for (const pid_t worker : coordinator_workers_alive()) EXPECT_NE(process_group_of(worker), run.pid) << worker;
  // The files are in flight once the display shows them.
  ASSERT_TRUE(wait_until(run, [&] {
    const auto out = read_file(run.out_path);
    return std::string(out.begin(), out.end()).find("%") != std::string::npos;
  }));
  ASSERT_EQ(kill(-run.pid, SIGINT), 0);
  const run_result& r = wait_for(run, run_timeout_ms);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.err.find("stopped by signal 2 (Interrupt): workers stopped\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("killed by signal"), std::string::npos) << r.err;
}

}  // namespace
