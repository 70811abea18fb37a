/*
 * Checks byte for byte what the progress display writes, first to a plain temporary file and then
 * to a pseudo-terminal. A test builds parallel lists of names and figures, hands them to
 * show_progress through a captured_display or a terminal_display, and reads the bytes back with
 * take(), which leaves nothing behind for the next step. The file tests compare mostly with
 * literal lines. The terminal tests build their expected text largely from drawn() and line_of(),
 * so they rest on what the file tests have pinned down. TERM and SIGWINCH belong to the whole
 * process: TERM has to be set before attach_terminal, and a resize shows only after the signal is
 * raised.
 */
#include "terminal/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace korvane;

namespace {

// Both layouts count 11520 bytes as one frame, so a size of 115200 is ten frames and each frame
// adds 10%. They differ in where a file's T: total starts: at its own start here, at the first
// start of the run in the baseline.
constexpr progress_layout coordinator{11520, total_from::own_start};
constexpr progress_layout baseline{11520, total_from::first_start};
// Moves the cursor up one row and erases that row. One pair per drawn line brings the cursor back
// to the top of the block, ready for the next one; the sequence is 7 bytes long.
const std::string up_erase = "\x1b[A\x1b[2K";

// One row of a test table, filled by position, so the order of the fields matters to each brace
// list below. A time of {0, 0} means not stamped: no start yet, or no end yet.
struct file_state {
  const char* name;
  std::int32_t filesize;
  std::int32_t chunk;
  float enc_sec, dec_sec;
  timeval start_time, end_time;
};

// What the display draws from: each file's name and figures.
struct shown_files {
  // The two lists run in parallel: names[i] and figures[i] describe the same file, so they must
  // stay equally long.
  std::vector<std::string> names;
  std::vector<file_figures> figures;
};

shown_files table_of(std::initializer_list<file_state> files) {
  shown_files table;
  for (const auto& f : files) {
    table.names.push_back(f.name);
    // A new value for each file. The failed flag has no column in file_state and keeps its default
    // here; tests that need it set it on the finished table.
    file_figures figures;
    figures.size = f.filesize;
    figures.frames_done = f.chunk;
    figures.enc_sec = f.enc_sec;
    figures.dec_sec = f.dec_sec;
    figures.start_time = f.start_time;
    figures.end_time = f.end_time;
    table.figures.push_back(figures);
  }
  return table;
}

// A display drawing into a real stdio stream (a temporary file).
struct captured_display {
  // Declared before the display, so it is destroyed after it and the display's out pointer does
  // not dangle while the display still exists.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{std::tmpfile(), std::fclose};
  progress_display display;
  explicit captured_display(const progress_layout& layout) {
    display.layout = layout;
    display.out = stream.get();
  }
  // Everything drawn since the last call.
  std::string take() {
    // The bytes may still sit in stdio's buffer. The flush puts them in the file before the
    // truncation below, so that they cannot turn up in a later take().
    std::fflush(stream.get());
    std::rewind(stream.get());
    std::string bytes;
    for (int c; (c = std::fgetc(stream.get())) != EOF;) bytes += static_cast<char>(c);
    // Back to offset 0 before the file is emptied. Otherwise the next block would be written at
    // the old offset, behind a hole that reads as zero bytes.
    std::rewind(stream.get());
    // A failed truncation is put into the result, so the caller's comparison fails with a readable
    // reason instead of the next step seeing old bytes.
    if (ftruncate(fileno(stream.get()), 0) != 0) bytes += "(cannot truncate)";
    return bytes;
  }
};

// What a fresh display hands to a real stdio stream for the table.
std::string drawn(const shown_files& table, const progress_layout& layout, bool keep_block = false) {
  // A new display for each call holds no line formatted earlier, which makes the result a
  // reference for displays that have lived through many changes.
  captured_display captured(layout);
  show_progress(captured.display, table.names, table.figures, redraw::always, keep_block);
  return captured.take();
}

// One cell stands for 5%, rounded down: 99% gives 19 hashes and 1 blank, 115% gives 23 hashes and
// no blank. The bar may outgrow its 20 cells, up to 40.
std::string bar(int hashes, int blanks) { return std::string(hashes, '#') + std::string(blanks, ' '); }

// The percentage is frames times 11520 times 100 over the size, rounded down: 2 frames of 20000
// bytes give 2304000 / 20000 = 115. With 3729 frames the product is 4295808000, just past 2^32, so
// 32-bit arithmetic would not give 85. A size of zero must print "no data" rather than divide.
TEST(show_progress, one_unfinished_line_per_percentage) {
  const struct {
    const char* what;
    std::int32_t filesize, chunk;
    std::string expected_line;
  } cases[] = {
      {"nothing done", 115200, 0, "a.raw \t[" + bar(0, 20) + "] 0% \tE: 0.000s D: 0.000s\n"},
      {"half", 115200, 5, "a.raw \t[" + bar(10, 10) + "] 50% \tE: 0.120s D: 0.030s\n"},
      {"99", 1152000, 99, "a.raw \t[" + bar(19, 1) + "] 99% \tE: 0.120s D: 0.030s\n"},
      {"100", 115200, 10, "a.raw \t[" + bar(20, 0) + "] 100% \tE: 0.120s D: 0.030s\n"},
      {"a short tail passes 100", 20000, 2, "a.raw \t[" + bar(23, 0) + "] 115% \tE: 0.120s D: 0.030s\n"},
      {"product past 32 bits", 50000000, 3729, "a.raw \t[" + bar(17, 3) + "] 85% \tE: 0.120s D: 0.030s\n"},
      {"nothing loaded", 0, 0, "a.raw \t[" + bar(0, 20) + "] no data \tE: 0.120s D: 0.030s\n"},
      {"two frames of one frame and a byte", 11521, 2, "a.raw \t[" + bar(39, 0) + "] 199% \tE: 0.120s D: 0.030s\n"},
      {"two whole frames of one", 11520, 2, "a.raw \t[" + bar(40, 0) + "] 200% \tE: 0.120s D: 0.030s\n"},
      {"a 2-byte file: the bar stops at 40 cells", 2, 1,
       "a.raw \t[" + bar(40, 0) + "] 576000% \tE: 0.120s D: 0.030s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Times are zero only for the file that has data but no frame done. The "nothing loaded" row
    // also has no frame, yet keeps 0.12 and 0.03, which shows that its times are printed even
    // without a percentage.
    const float enc = c.chunk == 0 && c.filesize ? 0.0f : 0.12f;
    const float dec = c.chunk == 0 && c.filesize ? 0.0f : 0.03f;
    const auto table = table_of({{"a.raw", c.filesize, c.chunk, enc, dec, {100, 0}, {0, 0}}});
    // The end time is {0, 0} in each case, so even a file at 100% or more counts as unfinished,
    // and its line is followed by one erase pair.
    EXPECT_EQ(drawn(table, coordinator), c.expected_line + up_erase);
  }
}

// For b.raw the total is 1004.25 - 1002 = 2.25 s from its own start, but 1004.25 - 1000 = 4.25 s
// from the first start. For a.raw, the first to start, both layouts give 1.5 s. With both ends
// stamped the block is final and has no erase pairs.
TEST(show_progress, a_final_block_has_every_total_and_nothing_after_it) {
  const auto table = table_of({{"a.raw", 11520, 1, 0.5f, 0.25f, {1000, 0}, {1001, 500000}},
                               {"b.raw", 23040, 2, 1.0f, 0.5f, {1002, 0}, {1004, 250000}}});
  EXPECT_EQ(drawn(table, coordinator), "a.raw \t[" + bar(20, 0) +
                                           "] 100% \tE: 0.500s D: 0.250s T: 1.500s\n"
                                           "b.raw \t[" +
                                           bar(20, 0) + "] 100% \tE: 1.000s D: 0.500s T: 2.250s\n");
  // The baseline counts every total from the run's first start.
  EXPECT_EQ(drawn(table, baseline), "a.raw \t[" + bar(20, 0) +
                                        "] 100% \tE: 0.500s D: 0.250s T: 1.500s\n"
                                        "b.raw \t[" +
                                        bar(20, 0) + "] 100% \tE: 1.000s D: 0.500s T: 4.250s\n");
}

TEST(show_progress, a_failed_file_says_so_in_place_of_its_total) {
  const struct {
    const char* what;
    std::int32_t filesize, chunk;
    bool failed;
    std::string expected_line;
  } cases[] = {
      {"written", 23040, 2, false, "a.raw \t[" + bar(20, 0) + "] 100% \tE: 0.500s D: 0.250s T: 1.500s\n"},
      {"failed mid-way", 23040, 1, true, "a.raw \t[" + bar(10, 10) + "] 50% \tE: 0.500s D: 0.250s failed\n"},
      {"failed to load", 0, 0, true, "a.raw \t[" + bar(0, 20) + "] no data \tE: 0.500s D: 0.250s failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = table_of({{"a.raw", c.filesize, c.chunk, 0.5f, 0.25f, {1000, 0}, {1001, 500000}}});
    // The end stamp stays in place, so the failed flag has to win over a total that could have
    // been worked out. It also leaves the block final, hence no erase pair in the expected lines.
    table.figures[0].failed = c.failed;
    EXPECT_EQ(drawn(table, coordinator), c.expected_line);
    EXPECT_EQ(drawn(table, baseline), c.expected_line);
  }
  // A line drawn before its file failed is formatted again.
  auto table = table_of({{"a.raw", 23040, 1, 0.5f, 0.25f, {1000, 0}, {1001, 500000}}});
  captured_display live(coordinator);
  show_progress(live.display, table.names, table.figures, redraw::always);
  EXPECT_NE(live.take().find(" T: "), std::string::npos);
  // Only the flag changes between the two draws. A display that compared just sizes, frames and
  // times would reuse the line with its total.
  table.figures[0].failed = true;
  show_progress(live.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(live.take(), drawn(table, coordinator));
}

// One unfinished file is enough to make the whole block live: a.raw already shows its total, yet
// its line gets an erase pair too, because the next block is drawn over all three.
TEST(show_progress, a_partly_finished_block_ends_with_one_erase_pair_per_line) {
  const auto table = table_of({{"a.raw", 11520, 1, 0.5f, 0.25f, {1000, 0}, {1001, 0}},
                               {"b.raw", 23040, 1, 1.0f, 0.5f, {1002, 0}, {0, 0}},
                               {"c.raw", 23040, 0, 0.0f, 0.0f, {0, 0}, {0, 0}}});
  EXPECT_EQ(drawn(table, coordinator), "a.raw \t[" + bar(20, 0) +
                                           "] 100% \tE: 0.500s D: 0.250s T: 1.000s\n"
                                           "b.raw \t[" +
                                           bar(10, 10) +
                                           "] 50% \tE: 1.000s D: 0.500s\n"
                                           "c.raw \t[" +
                                           bar(0, 20) + "] 0% \tE: 0.000s D: 0.000s\n" + up_erase + up_erase +
                                           up_erase);
}

TEST(show_progress, a_kept_block_has_no_erase_sequences) {
  const auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  EXPECT_EQ(drawn(table, coordinator, true), "a.raw \t[" + bar(10, 10) + "] 50% \tE: 0.120s D: 0.030s\n");
}

TEST(show_progress, a_long_lived_display_draws_what_a_fresh_one_draws) {
  // Lines are formatted again only when their figures change; every block
  // must still be the one drawn from scratch.
  for (const progress_layout& layout : {coordinator, baseline}) {
    // The sizes cover an exact number of frames, a last frame of only 7 bytes, and a file without
    // data.
    auto table = table_of({{"a.raw", 5 * 11520, 0, 0, 0, {0, 0}, {0, 0}},
                           {"b.raw", 3 * 11520 + 7, 0, 0, 0, {0, 0}, {0, 0}},
                           {"c.raw", 0, 0, 0, 0, {0, 0}, {0, 0}}});
    captured_display live(layout);
    // A fixed seed gives the same 400 steps on each run, so a failing step number can be
    // reproduced. The unsigned arithmetic below wraps at 2^32 by definition.
    std::uint32_t seed = 12345;
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(step);
      seed = seed * 1664525u + 1013904223u;
      // The file and the kind of change come from different bits of the seed, and the low bits,
      // which vary least in such a generator, are left out of both.
      const int i = static_cast<int>((seed >> 16) % 3);
      file_figures& f = table.figures[i];
      switch ((seed >> 8) % 5) {
        case 0:
          f.frames_done += 1;
          break;
        case 1:
          // Less than the millisecond that is printed, so some steps change the figure without
          // changing the text, while the small additions must still add up to what a fresh display
          // prints.
          f.enc_sec += 0.0007f;
          break;
        case 2:
          f.dec_sec += 0.0004f;
          break;
        case 3:
          f.start_time = {1000 + step, static_cast<suseconds_t>(seed % 1000000)};
          break;
        case 4:
          // Switches the end on and off, so files and whole blocks also go back from finished to
          // unfinished. The end at 2000 + step lies after any stamped start, which is at most 1399
          // s and a fraction.
          f.end_time = is_stamped(f.end_time) ? timeval{0, 0} : timeval{2000 + step, 5};
          break;
      }
      show_progress(live.display, table.names, table.figures, redraw::always);
      ASSERT_EQ(live.take(), drawn(table, layout));
    }
  }
}

TEST(show_progress, skippable_redraws_keep_to_the_output_rate) {
  const auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  captured_display captured(coordinator);
  captured.display.clock = [] { return 0.0; };   // writes that take no time
  captured.display.max_bytes_per_second = 1000;  // the block is 62 bytes: one every 62 ms
  // The 62 bytes are 55 for the line with its newline and 7 for the erase pair. At 1000 bytes a
  // second they pay for 62 ms.
  const std::size_t block = drawn(table, coordinator).size();
  ASSERT_EQ(block, 62u);
  const struct {
    double now;
    redraw kind;
    bool drawn;
  } steps[] = {
      {10.000, redraw::skippable, true},   // the first draw
      {10.030, redraw::skippable, false},  // within 62 ms of it
      {10.0615, redraw::skippable, false},
      {10.0625, redraw::skippable, true},
      {10.063, redraw::always, true},  // a file's end is never left out
      {10.064, redraw::always, true},
      {10.100, redraw::skippable, false},  // counted from the last draw of either kind
      {10.127, redraw::skippable, true},
  };
  // The draw at 10.000 allows the next skippable one from 10.062, so 10.0615 is skipped and
  // 10.0625 drawn. The forced draw at 10.064 moves that limit to 10.126, so 10.100 is skipped and
  // 10.127 drawn: five blocks drawn, three skipped.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    show_progress(captured.display, table.names, table.figures, step.kind, false, step.now);
    EXPECT_EQ(captured.take().size(), step.drawn ? block : 0u);
  }
  EXPECT_EQ(captured.display.blocks_drawn, 5u);
  EXPECT_EQ(captured.display.blocks_skipped, 3u);
}

// A clock that moves 25 ms with every reading: read before and after each
// write, it makes every write take 25 ms.
double slow_clock() {
  // Kept between calls and unrelated to the now values the test passes in, so just the difference
  // between two readings can mean anything.
  static double at = 0;
  return at += 0.025;
}

TEST(show_progress, the_time_a_write_takes_counts_against_the_output_rate) {
  const auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  captured_display captured(coordinator);
  captured.display.clock = slow_clock;
  captured.display.max_bytes_per_second = 1000;  // 62 ms for the 62 bytes, and 25 ms for the write
  const struct {
    double now;
    redraw kind;
    bool drawn;
  } steps[] = {
      {10.000, redraw::skippable, true},  {10.0865, redraw::skippable, false},  // 87 ms after the first
      {10.0875, redraw::skippable, true}, {10.170, redraw::skippable, false},  {10.175, redraw::skippable, true},
  };
  // Each draw costs 62 ms for its bytes and 25 ms for the write, 87 ms in all. After 10.000 the
  // next may come at 10.087, so 10.0865 is skipped and 10.0875 drawn; that one sets the limit to
  // 10.1745, between the last two steps.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    show_progress(captured.display, table.names, table.figures, step.kind, false, step.now);
    EXPECT_EQ(captured.take().size(), step.drawn ? 62u : 0u);
  }
}

TEST(show_progress, a_failed_write_stops_the_display) {
  const auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  progress_display display;
  // On Linux /dev/full accepts the open and fails each write with "no space left", a write error
  // that needs no full disk.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> full{std::fopen("/dev/full", "w"), std::fclose};
  ASSERT_TRUE(full);
  std::setvbuf(full.get(), nullptr, _IONBF, 0);  // every write reaches the device, and fails there
  display.out = full.get();
  show_progress(display, table.names, table.figures, redraw::always);
  EXPECT_TRUE(display.stopped);
  show_progress(display, table.names, table.figures, redraw::always);
  show_message(display, "a line\n");
  // The block whose write failed is counted as drawn; the second show_progress must not add to it.
  EXPECT_EQ(display.blocks_drawn, 1u) << "nothing is drawn after a failed write";
}

// A display on a real pseudo-terminal of a given size, without the line
// discipline's output processing, so that what arrives at the master side
// is what the display wrote. The terminal is of the kind term names (TERM;
// nullptr: unset), whatever the environment the tests run in.
struct terminal_display {
  int master = -1;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> slave{nullptr, std::fclose};
  progress_display display;
  terminal_display(int rows, int columns, const progress_layout& layout, const char* term = "xterm") {
    // The environment is shared by the whole process and is not restored afterwards, so each
    // terminal_display sets its own TERM, and does so before attach_terminal at the end.
    if (term != nullptr)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    const int fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
    termios mode{};
    tcgetattr(fd, &mode);
    // Raw mode turns off the output step that would make "\r\n" of each "\n", which would break
    // the comparison with bytes drawn to a file.
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    // The size is set before attach_terminal, since no SIGWINCH is raised during construction to
    // have it read again.
    resize(rows, columns);
    slave.reset(fdopen(fd, "w"));
    display.layout = layout;
    display.out = slave.get();
    attach_terminal(display);
  }
  ~terminal_display() { close(master); }
  // Changes the size alone. This terminal is opened with O_NOCTTY and does not control the test
  // process, so the kernel sends it no SIGWINCH; a test raises the signal itself.
  void resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &size);
  }
  // Everything drawn since the last call: read up to an end mark written
  // after it, however long the terminal takes to pass it on.
  std::string take() {
    const std::string mark = "\x01end\x01";
    // Written through the same stdio stream as the display's output, so the mark cannot overtake
    // bytes still in the buffer.
    std::fputs(mark.c_str(), slave.get());
    std::fflush(slave.get());
    std::string bytes;
    char buffer[4096];
    // The terminal may deliver the bytes in pieces of any size, even with the mark split between
    // two reads, so the end of everything gathered so far is compared, not the last piece.
    while (bytes.size() < mark.size() || bytes.compare(bytes.size() - mark.size(), mark.size(), mark) != 0) {
      pollfd ready{master, POLLIN, 0};
      // Ten seconds without a byte ends the wait, and the added text makes the comparison fail
      // instead of letting the test hang.
      if (poll(&ready, 1, 10000) <= 0) return bytes + "(nothing more came)";
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return bytes + "(read failed)";
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes.substr(0, bytes.size() - mark.size());
  }
};

std::string repeat(const std::string& s, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += s;
  return all;
}

// Ten files: 0-2 finished, 3 and 7 in flight, the rest waiting.
shown_files ten_files() {
  shown_files table{std::vector<std::string>(10), std::vector<file_figures>(10)};
  for (int i = 0; i < 10; ++i) {
    const bool finished = i < 3, in_flight = i == 3 || i == 7;
    file_figures& info = table.figures[i];
    table.names[i] = "f" + std::to_string(i) + ".raw";
    info.size = 115200;
    if (finished || in_flight) info.start_time = {100, 0};
    if (finished) info.end_time = {101, 0};
    info.frames_done = finished ? 10 : in_flight ? 5 : 0;
  }
  return table;
}

// Draws the file alone and cuts after the first newline, which drops the erase pair of an
// unfinished file. This equals its line in a larger block because the coordinator layout counts
// from the file's own start; with the baseline the other files would matter.
std::string line_of(int i, const shown_files& table) {
  const shown_files one{{table.names[i]}, {table.figures[i]}};
  std::string line = drawn(one, coordinator);
  return line.substr(0, line.find('\n') + 1);
}

TEST(show_progress_on_a_terminal, a_block_that_fits_is_drawn_as_to_a_file) {
  const auto table = ten_files();
  // Eleven rows are just enough: ten lines, and the row the cursor rests on after the last
  // newline. One row fewer would scroll the first line away.
  terminal_display terminal(11, 80, coordinator);
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(terminal.take(), drawn(table, coordinator));
  terminal_display unsized(0, 0, coordinator);  // a terminal that tells no size
  show_progress(unsized.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(unsized.take(), drawn(table, coordinator));
}

TEST(show_progress_on_a_terminal, a_block_taller_than_the_terminal_is_drawn_as_a_window) {
  auto table = ten_files();
  terminal_display terminal(6, 80, coordinator);
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  // Four rows for files (in flight first, then the first others) and one for the rest.
  EXPECT_EQ(terminal.take(), line_of(0, table) + line_of(1, table) + line_of(3, table) + line_of(7, table) +
                                 "6 files not shown: 1 finished, 5 waiting, 0 in flight\n" + repeat(up_erase, 5));
  // Resized: read again on SIGWINCH.
  terminal.resize(4, 80);
  // The handler has run by the time raise returns, so the next draw already knows the new size.
  raise(SIGWINCH);
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(terminal.take(), line_of(3, table) + line_of(7, table) +
                                 "8 files not shown: 3 finished, 5 waiting, 0 in flight\n" + repeat(up_erase, 3));
  // The last block is whole, whatever the terminal's size.
  for (int i = 3; i < 10; ++i) table.figures[i].end_time = {102, 0};
  // The end stamps alone make the block final: none of files 3 to 9 has all its frames done.
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(terminal.take(), drawn(table, coordinator));
}

TEST(show_progress_on_a_terminal, a_line_wider_than_the_terminal_has_its_name_shortened) {
  const std::string name = "recorded_in_the_large_hall-take_12-left_and_right.raw";
  auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}},
                         {name.c_str(), 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  terminal_display terminal(24, 80, coordinator);
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  const std::string full = line_of(1, table);
  std::string fitted;
  fit_line(full.substr(0, full.size() - 1), name.size(), 80, fitted);
  // Without a shortened name the comparison below would pass and prove nothing.
  ASSERT_NE(fitted.find("..."), std::string::npos) << fitted;
  EXPECT_EQ(terminal.take(), line_of(0, table) + fitted + "\n" + repeat(up_erase, 2));
  // The last block has the whole name.
  table.figures[0].end_time = table.figures[1].end_time = {101, 0};
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(terminal.take(), drawn(table, coordinator));
}

// A pane of one row: the window's summary alone, with no newline to scroll
// the row away; the return to its start goes out before the next block.
TEST(show_progress_on_a_terminal, a_terminal_of_one_row_shows_only_the_summary) {
  auto table = ten_files();
  terminal_display terminal(1, 80, coordinator);
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  const std::string summary = "10 files not shown: 3 finished, 5 waiting, 2 in flight";
  // With no newline written the cursor is still on the summary's row, so a carriage return and an
  // erase take the place of the move up.
  EXPECT_EQ(terminal.take(), summary + "\r\x1b[2K");
  terminal.resize(1, 20);
  raise(SIGWINCH);
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(terminal.take(), summary.substr(0, 20) + "\r\x1b[2K") << "cut to the row's width";
  for (int i = 3; i < 10; ++i) table.figures[i].end_time = {102, 0};
  show_progress(terminal.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(terminal.take(), drawn(table, coordinator)) << "the last block is whole";
}

// TERM unset, empty or "dumb": no cursor movement. A live block writes only
// the lines of the files that ended since the last one, each once; the last
// block is drawn whole; a file or a pipe still gets the format's bytes.
TEST(show_progress_on_a_terminal, a_dumb_terminal_gets_each_end_once_then_the_last_block) {
  // The cast gives all three list elements the type const char*; a bare nullptr has a type of its
  // own, and the list's type could not be deduced.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term == nullptr ? "TERM unset" : std::string("TERM=") + term);
    auto table = ten_files();
    // At 24 rows and 80 columns the whole block would fit, so the short output comes from TERM and
    // not from the size.
    terminal_display terminal(24, 80, coordinator, term);
    show_progress(terminal.display, table.names, table.figures, redraw::always);
    EXPECT_EQ(terminal.take(), line_of(0, table) + line_of(1, table) + line_of(2, table));
    table.figures[3].frames_done = 7;
    show_progress(terminal.display, table.names, table.figures, redraw::always);
    EXPECT_EQ(terminal.take(), "") << "no file ended";
    table.figures[7].end_time = {103, 0};
    show_progress(terminal.display, table.names, table.figures, redraw::always);
    EXPECT_EQ(terminal.take(), line_of(7, table));
    // keep_block marks this as the last block although files are still unfinished: all ten lines
    // are written, including those of ended files already shown once.
    show_progress(terminal.display, table.names, table.figures, redraw::always, true);
    EXPECT_EQ(terminal.take(), drawn(table, coordinator, true)) << "a stopped run's last block";
  }
  const auto table = ten_files();
  // Set before attach_terminal, so that the display could take it up if it looked at TERM without
  // first asking whether its stream is a terminal.
  setenv("TERM", "dumb", 1);
  captured_display file(coordinator);
  attach_terminal(file.display);
  show_progress(file.display, table.names, table.figures, redraw::always);
  EXPECT_EQ(file.take(), drawn(table, coordinator)) << "TERM is for terminals only";
}

}  // namespace
