// Both programs on real terminals and pipes, as a user runs them: in a tmux
// pane smaller than the display, on a terminal that drains slowly, and into
// a pipe whose reader goes away early.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "process.h"
#include "sample_audio.h"
#include "summary_line.h"

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, or a wait within one

struct program_case {
  const char* what;    // which program
  const char* binary;  // its path
};
const program_case programs[] = {{"korvane", KORVANE_BIN}, {"lintvale", LINTVALE_BIN}};

// Inputs written into dir as name (bytes of audio each), and the pairs of
// arguments that send each to "out<i>".
struct input_set {
  std::vector<std::string> names;  // input file names, in command-line order
  std::vector<std::string> args;   // input, output, input, output, ...
};

input_set write_inputs(const temp_dir& dir, const std::vector<std::string>& names, std::size_t bytes) {
  input_set set{names, {}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(dir / names[i], make_sample_audio(bytes + 1000 * (i % 7), static_cast<std::uint32_t>(500 + i)));
    set.args.push_back(names[i]);
    set.args.push_back("out" + std::to_string(i));
  }
  return set;
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(100 + i) + ".raw");
  return names;
}

// lintvale's outputs for the inputs of dir, made in a directory of its own
// with its standard output in a file.
std::vector<std::vector<std::uint8_t>> baseline_outputs(const temp_dir& dir, const input_set& inputs) {
  temp_dir work;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < inputs.names.size(); ++i) {
    args.push_back(dir / inputs.names[i]);
    args.push_back("out" + std::to_string(i));
  }
  const run_result r = run_program({LINTVALE_BIN, args, work.path, "lintvale", {}}, run_timeout_ms);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::uint8_t>> outputs;
  for (std::size_t i = 0; i < inputs.names.size(); ++i)
    outputs.push_back(read_file(work / ("out" + std::to_string(i))));
  return outputs;
}

void expect_baseline_outputs(const temp_dir& dir, const input_set& inputs) {
  const auto expected = baseline_outputs(dir, inputs);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(read_file(dir / ("out" + std::to_string(i))) == expected[i])
        << "output " << i << " differs from lintvale's";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct terminal_test : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(coordinator_workers_alive().empty()) << "a worker outlived its run"; }
};

// A tmux server of the test's own, on a socket in its directory, with one
// detached session running a shell command; killed with all it runs when
// the holder goes.
struct tmux_session {
  const temp_dir& dir;
  std::string socket;
  tmux_session(const temp_dir& dir_, int columns, int rows, const std::string& command)
      : dir(dir_), socket(dir_ / "tmux.sock") {
    const std::string conf = "set -g status off\nset -g history-limit 20000\n";
    write_file(dir / "tmux.conf", std::vector<std::uint8_t>(conf.begin(), conf.end()));
    const run_result r = tmux({"-f", dir / "tmux.conf", "new-session", "-d", "-s", "run", "-x", std::to_string(columns),
                               "-y", std::to_string(rows), "-c", dir.path, command});
    if (r.status != 0) throw std::runtime_error("tmux new-session: " + r.err);
  }
  ~tmux_session() { tmux({"kill-server"}); }
  run_result tmux(std::vector<std::string> args) const {
    // Through env: tmux from the PATH, and no TMUX of a session the tests may run in.
    args.insert(args.begin(), {"-u", "TMUX", "tmux", "-S", socket});
    return run_program({"/usr/bin/env", args, dir.path, "env", {}}, 30000);
  }
  // The pane's history and screen, wrapped lines joined, tabs as the blanks
  // they left; trailing empty lines left out.
  std::vector<std::string> capture() const {
    auto lines = lines_of(tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "run"}).out);
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
    return lines;
  }
};

// The rows of the terminal device at path as its kernel has them (0 when it
// cannot be asked): once they are new, its foreground programs have been sent
// their SIGWINCH.
int terminal_rows(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  winsize size{};
  const int got = ioctl(fd, TIOCGWINSZ, &size);
  close(fd);
  return got == 0 ? size.ws_row : 0;
}

std::string single_quoted(const std::string& word) { return "'" + word + "'"; }

bool is_display_line(const std::string& line) {
  return line.find(" [") != std::string::npos && line.find("% ") != std::string::npos;
}
bool is_window_line(const std::string& line) { return line.find(" files not shown: ") != std::string::npos; }

// 60 files in a pane of 30 rows: while the run lasts, the pane (its history
// included) never holds a file's line twice, and the window of the files
// follows the pane when it grows to 40 rows; at the end the pane's last 60
// lines are the final block, with the summary line below it. The run is held
// at gates (support/hold_renames.cpp) as outputs 10, 58 and 59 are put in
// place, so that what the test looks for is on the screen however fast or
// slow the run: file 10 in flight with its long name shortened; the pane
// grown before file 58 ends; file 59 still in flight once the window has
// followed the pane.
TEST_F(terminal_test, a_block_taller_than_the_pane_leaves_no_copies_and_ends_whole) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    std::vector<std::string> names = numbered(60);
    // Two names too long for a line of 100 columns; they differ at both ends.
    names[10] = "alpha_" + std::string(70, 'a') + "_one.raw";
    names[50] = "omega_" + std::string(70, 'o') + "_two.raw";
    const bool coordinator = std::string(program.what) == "korvane";
    const input_set inputs = write_inputs(dir, names, 2 * 192000);
    std::string preload = HOLD_RENAMES_LIB;
    if (!std::string(SANITIZER_RUNTIME_LIB).empty()) preload = std::string(SANITIZER_RUNTIME_LIB) + ":" + preload;
    std::string command = "LD_PRELOAD=" + single_quoted(preload) + " " + single_quoted(program.binary);
    for (const std::string& a : inputs.args) command += " " + single_quoted(a);
    command += "; echo $? > status.tmp; mv status.tmp status; exec sleep 600";
    const std::string first_gate = dir / "hold-out10", resize_gate = dir / "hold-out58", last_gate = dir / "hold-out59";
    for (const std::string& gate : {first_gate, resize_gate, last_gate}) write_file(gate, {});
    tmux_session tmux(dir, 100, 30, command);
    const std::string pane_tty = lines_of(tmux.tmux({"display-message", "-p", "-t", "run", "#{pane_tty}"}).out).at(0);

    bool window_seen = false, grown_window_seen = false, shortened_seen = false, resized = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
    while (!file_exists(dir / "status") && std::chrono::steady_clock::now() < deadline) {
      const auto lines = tmux.capture();
      std::map<std::string, int> seen;
      int file_lines = 0;
      for (const std::string& line : lines) {
        if (!is_display_line(line)) continue;
        ++file_lines;
        ASSERT_EQ(++seen[line.substr(0, line.find(' '))], 1) << "a leftover copy:\n" << line;
        // Only the final block has the long names whole.
        const bool whole = line.rfind(names[10], 0) == 0 || line.rfind(names[50], 0) == 0;
        if (!whole) {
          ASSERT_LE(line.size(), 100u) << "a line wider than the pane:\n" << line;
        }
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("alpha_aaa", 0) == 0 && name.find("...") != std::string::npos &&
            name.find("a_one.raw") == name.size() - 9)
          shortened_seen = true;
      }
      const bool window = std::any_of(lines.begin(), lines.end(), is_window_line);
      window_seen = window_seen || window;
      if (resized && window && file_lines == 38) grown_window_seen = true;
      if (file_exists(first_gate) && window_seen && shortened_seen) std::remove(first_gate.c_str());
      if (!file_exists(first_gate) && window_seen && !resized) {
        ASSERT_EQ(tmux.tmux({"resize-window", "-t", "run", "-y", "40"}).status, 0);
        resized = true;
      }
      // The run goes on past file 58 only once the pane's terminal has its
      // new size, so that the program has had its SIGWINCH before it draws again.
      if (resized && file_exists(resize_gate) && terminal_rows(pane_tty) == 40) std::remove(resize_gate.c_str());
      if (grown_window_seen) std::remove(last_gate.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(file_exists(dir / "status"))
        << "timeout: the run did not end within its hang bound (gates still closed:"
        << (file_exists(first_gate) ? " file 10, waiting for its shortened name in a window" : "")
        << (file_exists(resize_gate) ? " file 58, waiting for the pane's terminal to be 40 rows" : "")
        << (file_exists(last_gate) ? " file 59, waiting for the window to follow the pane" : "") << ")";
    const auto status = read_file(dir / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_TRUE(window_seen) << "no window was drawn";
    EXPECT_TRUE(grown_window_seen) << "the window did not follow the pane's new size";
    EXPECT_TRUE(shortened_seen) << "no long name was shortened";

    auto lines = tmux.capture();
    // The summary line stands below the final block.
    ASSERT_FALSE(lines.empty());
    std::string summary;
    EXPECT_EQ(without_summary(lines.back() + "\n", summary), "") << "no summary below the block: " << lines.back();
    lines.pop_back();
    ASSERT_GE(lines.size(), names.size());
    const std::size_t block = lines.size() - names.size();
    for (std::size_t i = 0; i < block; ++i) EXPECT_FALSE(is_display_line(lines[i])) << "a leftover copy: " << lines[i];
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& line = lines[block + i];
      EXPECT_EQ(line.rfind(names[i] + " ", 0), 0u) << "the final block's line for " << names[i] << ": " << line;
      EXPECT_NE(line.find(" T: "), std::string::npos) << line;
    }
    if (coordinator) expect_baseline_outputs(dir, inputs);
  }
}

// A file that fails while another still draws its display: its line, on
// standard error, stands once and whole above the final block in the pane,
// and no copy of a display line is left behind it (the erase sequences the
// display had pending went out before the line).
TEST_F(terminal_test, a_failure_line_lands_above_the_live_block) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    const bool coordinator = std::string(program.what) == "korvane";
    write_file(dir / "short.raw", make_sample_audio(2 * 192000, 1));
    write_file(dir / "long.raw", make_sample_audio((coordinator ? 30 : 8) * 192000, 2));
    // short.raw's output cannot be written: it fails at its end, long.raw still running.
    const std::string command = single_quoted(program.binary) +
                                " --keep-paths short.raw nowhere/short.out long.raw long.out;"
                                " echo $? > status.tmp; mv status.tmp status; exec sleep 600";
    tmux_session tmux(dir, 150, 30, command);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
    while (!file_exists(dir / "status") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(file_exists(dir / "status")) << "timeout: the run did not end within its hang bound";
    const auto status = read_file(dir / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
    auto lines = tmux.capture();
    ASSERT_GE(lines.size(), 4u);
    std::string summary;
    EXPECT_EQ(without_summary(lines.back() + "\n", summary), "") << "no summary below the block: " << lines.back();
    lines.pop_back();
    const std::size_t block = lines.size() - 2;
    EXPECT_EQ(lines[block].rfind("short.raw ", 0), 0u) << lines[block];
    EXPECT_EQ(lines[block + 1].rfind("long.raw ", 0), 0u) << lines[block + 1];
    const std::string failure = "cannot write output nowhere/short.out: No such file or directory";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 1) << "the failure line, once and whole";
    for (std::size_t i = 0; i < block; ++i) EXPECT_FALSE(is_display_line(lines[i])) << "a leftover copy: " << lines[i];
    EXPECT_TRUE(file_exists(dir / "long.out"));
  }
}

// korvane drawing on a terminal that takes 50 KB/s: the display waits for
// it, the run does not; every file is written as lintvale writes it, and the
// terminal ends with the final block.
TEST_F(terminal_test, a_slow_terminal_slows_the_display_and_fails_no_file) {
  temp_dir dir;
  const input_set inputs = write_inputs(dir, numbered(128), 2 * 11520 - 3000);
  std::vector<std::string> args = {"50000", dir / "terminal", KORVANE_BIN};
  args.insert(args.end(), inputs.args.begin(), inputs.args.end());
  const run_result r =
      run_program({SLOW_TERMINAL_BIN, args, dir.path, "slow_terminal", {"TERM=xterm"}}, run_timeout_ms);
  ASSERT_TRUE(r.exited);
  const auto drawn = read_file(dir / "terminal");
  const std::string out(drawn.begin(), drawn.end());
  EXPECT_EQ(r.status, 0) << r.err << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  expect_baseline_outputs(dir, inputs);
  std::string summary;
  const std::string display = without_summary(out, summary);
  EXPECT_NE(summary, "") << "no summary line after the final block";
  const auto lines = lines_of(display.substr(display.rfind("\x1b[2K") + 4));
  ASSERT_EQ(lines.size(), inputs.names.size()) << "the final block follows the last erase sequence";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(inputs.names[i] + " \t[", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" T: "), std::string::npos) << lines[i];
  }
}

// `program ... | head -c 100`: the reader goes after 100 bytes of the
// display; the program goes on without it, writes every output and says by
// its status that every file went through.
TEST_F(terminal_test, a_pipe_closed_early_stops_the_display_not_the_run) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    const input_set inputs = write_inputs(dir, numbered(8), 5 * 192000);
    std::vector<std::string> args = {"-c", "\"$0\" \"$@\" | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}",
                                     program.binary};
    args.insert(args.end(), inputs.args.begin(), inputs.args.end());
    const run_result r = run_program({"/bin/bash", args, dir.path, "bash", {}}, run_timeout_ms);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << "141 is 128 + SIGPIPE\n" << r.out << r.err;
    expect_baseline_outputs(dir, inputs);
  }
}

// Lines without the run summary that follows the last block, when it is
// there: the tests below look at the block itself.
std::vector<std::string> without_summary_line(std::vector<std::string> lines) {
  std::string summary;
  if (!lines.empty() && without_summary(lines.back() + "\n", summary).empty()) lines.pop_back();
  return lines;
}

// The command that runs program on args in a pane, then leaves its status
// in the file "status" and keeps the pane.
std::string pane_command(const char* binary, const std::vector<std::string>& args, const std::string& env = "") {
  std::string command = env + single_quoted(binary);
  for (const std::string& a : args) command += " " + single_quoted(a);
  return command + "; echo $? > status.tmp; mv status.tmp status; exec sleep 600";
}

// Waits for the pane's program to end; its status, or "" when it did not.
std::string wait_for_status(const temp_dir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
  while (!file_exists(dir / "status") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto status = read_file(dir / "status");
  return std::string(status.begin(), status.end());
}

// Names that try to set the pane's title and to break a line in two, on the
// display and in a failure line: the title stays, each name shows escaped on
// one row, and the pane ends with one line per file (no stale copies).
TEST_F(terminal_test, names_with_control_characters_show_escaped_on_one_row) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    std::vector<std::string> names = numbered(6);
    names[1] = "evil\x1b]2;PWNED\a.raw";
    names[3] = "two\nlines.raw";
    const input_set inputs =
        write_inputs(dir, names, std::string(program.what) == "korvane" ? 15 * 192000 : 2 * 192000);
    std::vector<std::string> args = inputs.args;
    args.push_back("gone\x1b]2;GONE\a.raw");  // missing: its failure line names it
    args.push_back("out-gone");
    tmux_session tmux(dir, 100, 30, pane_command(program.binary, args));
    EXPECT_EQ(wait_for_status(dir), "1\n") << "the missing input fails its file";
    const std::string title = tmux.tmux({"display-message", "-p", "-t", "run", "#{pane_title}"}).out;
    EXPECT_EQ(title.find("PWNED"), std::string::npos) << title;
    EXPECT_EQ(title.find("GONE"), std::string::npos) << title;

    const auto lines = without_summary_line(tmux.capture());
    int display_lines = 0;
    for (const std::string& line : lines)
      display_lines += is_display_line(line) || line.find("] no data ") != std::string::npos;
    EXPECT_EQ(display_lines, static_cast<int>(names.size()) + 1) << "stale lines in the pane";
    ASSERT_GE(lines.size(), names.size() + 1);
    const std::size_t block = lines.size() - names.size() - 1;
    for (const auto& [i, shown] : {std::pair<int, std::string>{1, "evil\\x1b]2;PWNED\\a.raw "},
                                   {3, "two\\nlines.raw "},
                                   {6, "gone\\x1b]2;GONE\\a.raw "}})
      EXPECT_EQ(lines[block + i].rfind(shown, 0), 0u) << lines[block + i];
    const bool failure_line = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("cannot read input gone\\x1b]2;GONE\\a.raw: ", 0) == 0;
    });
    EXPECT_TRUE(failure_line) << "the failure line names the input escaped";
    if (std::string(program.what) == "korvane") expect_baseline_outputs(dir, inputs);
  }
}

// Outputs named in a directory: the line that tells where they are written
// stands once and whole above the display, which is drawn below it as
// without the line (no copy of a display line left behind, the final block whole at the end).
TEST_F(terminal_test, the_line_that_tells_where_outputs_go_stands_above_the_display) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    const bool coordinator = std::string(program.what) == "korvane";
    const input_set inputs = write_inputs(dir, numbered(6), coordinator ? 15 * 192000 : 2 * 192000);
    std::vector<std::string> args = inputs.args;
    for (std::size_t i = 1; i < args.size(); i += 2) args[i] = "out/" + args[i];
    tmux_session tmux(dir, 100, 30, pane_command(program.binary, args));
    EXPECT_EQ(wait_for_status(dir), "0\n");
    const auto lines = without_summary_line(tmux.capture());
    const std::string told = std::string(program.what) +
                             ": out/out0 is written as ./out0 (outputs go to the working directory; --keep-paths "
                             "writes them where named)";
    ASSERT_GE(lines.size(), inputs.names.size() + 1);
    const std::size_t block = lines.size() - inputs.names.size();
    const auto at = std::find(lines.begin(), lines.end(), told);
    ASSERT_NE(at, lines.end()) << "the line, whole on a row of its own";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1);
    EXPECT_LT(static_cast<std::size_t>(at - lines.begin()), block) << "above the final block";
    for (std::size_t i = 0; i < block; ++i) EXPECT_FALSE(is_display_line(lines[i])) << "a leftover copy: " << lines[i];
    for (std::size_t i = 0; i < inputs.names.size(); ++i) {
      EXPECT_EQ(lines[block + i].rfind(inputs.names[i] + " ", 0), 0u) << lines[block + i];
      EXPECT_NE(lines[block + i].find(" T: "), std::string::npos) << lines[block + i];
    }
    if (coordinator) expect_baseline_outputs(dir, inputs);
  }
}

// A terminal whose TERM is "dumb" gets no cursor movement: no escape byte
// and no carriage return at all, each file's final line at most once while
// others run, and the final block at the end.
TEST_F(terminal_test, a_dumb_terminal_gets_no_cursor_movement) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    const bool coordinator = std::string(program.what) == "korvane";
    const input_set inputs = write_inputs(dir, numbered(8), coordinator ? 15 * 192000 : 192000);
    std::vector<std::string> args = {"1000000000", dir / "terminal", program.binary};
    args.insert(args.end(), inputs.args.begin(), inputs.args.end());
    const run_result r =
        run_program({SLOW_TERMINAL_BIN, args, dir.path, "slow_terminal", {"TERM=dumb"}}, run_timeout_ms);
    const auto drawn = read_file(dir / "terminal");
    const std::string out(drawn.begin(), drawn.end());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err << out;
    EXPECT_EQ(out.find_first_of("\x1b\r"), std::string::npos) << out;
    const auto lines = without_summary_line(lines_of(out));
    ASSERT_GE(lines.size(), inputs.names.size());
    const std::size_t block = lines.size() - inputs.names.size();
    std::map<std::string, int> ended;
    for (std::size_t i = 0; i < block; ++i) {
      EXPECT_NE(lines[i].find(" T: "), std::string::npos) << "only final lines before the block: " << lines[i];
      EXPECT_EQ(++ended[lines[i]], 1) << "a final line twice: " << lines[i];
    }
    // lintvale's files end one by one: all but the last before the block.
    if (!coordinator) {
      EXPECT_EQ(block, inputs.names.size() - 1) << out;
    }
    for (std::size_t i = 0; i < inputs.names.size(); ++i) {
      EXPECT_EQ(lines[block + i].rfind(inputs.names[i] + " \t[", 0), 0u) << lines[block + i];
      EXPECT_NE(lines[block + i].find(" T: "), std::string::npos) << lines[block + i];
    }
  }
}

// A pane of one row: the live display is its one summary line, drawn over
// itself, so the history holds no copy of it; the final block ends the pane.
TEST_F(terminal_test, a_pane_of_one_row_keeps_no_copies_of_the_summary) {
  for (const program_case& program : programs) {
    SCOPED_TRACE(program.what);
    temp_dir dir;
    const bool coordinator = std::string(program.what) == "korvane";
    const input_set inputs = write_inputs(dir, numbered(16), coordinator ? 15 * 192000 : 192000);
    tmux_session tmux(dir, 100, 1, pane_command(program.binary, inputs.args));
    bool summary_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_timeout_ms);
    while (!file_exists(dir / "status") && std::chrono::steady_clock::now() < deadline) {
      const auto lines = tmux.capture();
      const auto copies = std::count_if(lines.begin(), lines.end(), is_window_line);
      ASSERT_LE(copies, 1) << "copies of the summary in the pane's history";
      summary_seen = summary_seen || copies == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(wait_for_status(dir), "0\n");
    EXPECT_TRUE(summary_seen) << "the summary was never on the pane";
    const auto lines = without_summary_line(tmux.capture());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_window_line), 0);
    ASSERT_GE(lines.size(), inputs.names.size());
    const std::size_t block = lines.size() - inputs.names.size();
    for (std::size_t i = 0; i < inputs.names.size(); ++i)
      EXPECT_EQ(lines[block + i].rfind(inputs.names[i] + " ", 0), 0u) << lines[block + i];
  }
}

}  // namespace
