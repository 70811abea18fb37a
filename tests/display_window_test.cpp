/*
 * Checks how the progress display is fitted into a terminal of limited width and height. Widths
 * are counted in columns, with tabs and wide characters taken into account, and fit_line is held
 * to that same measure when it shortens a file's name or cuts the end of its line. When there are
 * more files than lines, choose_window picks which to show and counts the rest by phase, and
 * hidden_files_line turns those counts into one line of text.
 */
#include "terminal/display_window.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// A tab moves at least one column: after 1234567 and a space the line already stands at stop 8, so
// the tab goes on to 16.
TEST(display_width, tabs_go_to_the_next_stop_and_wide_characters_count_two) {
  const struct {
    std::string text;
    int width;
  } cases[] = {
      {"", 0},
      {"a.raw", 5},
      {"a.raw \t[", 9},     // the tab from column 6 to 8
      {"1234567 \t[", 17},  // the tab from column 8 to 16
      {"\t", 8},
      {"\xc3\xa9t\xc3\xa9", 5},  // two characters outside ASCII and one inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.width);
  }
}

// A display line for name, as the format makes it (no newline).
std::string line_for(const std::string& name) {
  return name + " \t[####################] 100% \tE: 0.120s D: 0.030s T: 0.250s";
}

TEST(fit_line, a_long_name_loses_its_middle_and_no_more) {
  const std::string long_name = "the_first_part_of_a_long_name-0123456789-and_its_end.raw";
  const struct {
    const char* what;
    std::string name;
    int columns;
    std::string expected;
  } cases[] = {
      {"fits", "a.raw", 80, line_for("a.raw")},
      {"fits exactly", "a.raw", display_width(line_for("a.raw")), line_for("a.raw")},
      // After the name's tab stop the line takes 28 columns, a tab and 29: on
      // 100 columns the stop may be at 32 at the most, which leaves 30 for the name.
      {"shortened", long_name, 100, line_for("the_first_part...d_its_end.raw")},
      {"a tab stop narrower", long_name, 90, line_for("the_first_...s_end.raw")},
      {"a character outside ASCII takes two columns", "\xc3\xa9" + long_name, 100,
       line_for("\xc3\xa9the_first_pa...d_its_end.raw")},
      {"too narrow even for x...y: the end is cut too", long_name, 30, "t...w \t[####################]"},
      {"a name of 5 cannot be shortened: the end is cut", "abcde", 20, "abcde \t[###########"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    // The name's length in bytes tells where the part that may be shortened ends. On 90 columns
    // the tab stop can be at 24 at the most, which leaves 22 for the name: 10 characters, three
    // dots and 9 characters.
    fit_line(line_for(c.name), c.name.size(), c.columns, out);
    EXPECT_EQ(out, c.expected);
    EXPECT_LE(display_width(out), c.columns);
  }
}

TEST(fit_line, the_name_kept_is_the_longest_that_fits) {
  // With a name of one repeated letter, an n put in front of the result below gives the line as it
  // would be with one more character kept.
  const std::string name(200, 'n');
  // The range covers all three outcomes: below 69 columns the end is cut, from 69 to 268 the name
  // is shortened, and from 269 the line fits whole.
  for (int columns = 60; columns <= 300; ++columns) {
    SCOPED_TRACE(columns);
    std::string out;
    fit_line(line_for(name), name.size(), columns, out);
    ASSERT_LE(display_width(out), columns);
    const auto kept = out.find(" \t[");
    ASSERT_NE(kept, std::string::npos) << out;
    if (kept >= name.size()) continue;                                           // nothing shortened
    if (out.size() < 3 || out.compare(out.size() - 3, 3, "50s") != 0) continue;  // too narrow: cut
    // One more character of the name would not fit.
    std::string longer = out;
    longer.insert(0, "n");
    EXPECT_GT(display_width(longer), columns) << out;
  }
}

TEST(choose_window, files_in_flight_come_first_then_the_others_in_command_line_order) {
  using p = file_phase;
  const auto w = p::waiting, r = p::in_flight, f = p::finished;
  const struct {
    const char* what;
    std::vector<file_phase> phases;
    int file_lines;
    std::vector<int> shown;
    int finished, in_flight, waiting;  // left out
  } cases[] = {
      {"all fit", {f, r, w}, 3, {0, 1, 2}, 0, 0, 0},
      {"one in flight among finished and waiting", {f, f, f, r, w, w}, 3, {0, 1, 3}, 1, 0, 2},
      {"more in flight than lines", {r, f, r, r, w}, 2, {0, 2}, 1, 1, 1},
      {"nothing started", {w, w, w, w}, 2, {0, 1}, 0, 0, 2},
      {"in flight last on the command line", {f, w, f, w, r}, 2, {0, 4}, 1, 0, 2},
      {"no line for files", {r, f}, 0, {}, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_choice choice;
    choose_window(c.phases, c.file_lines, choice);
    // Files are picked by phase but listed in command-line order: with file 3 in flight and three
    // lines, 3 is taken first, then 0 and 1, and the result is 0, 1, 3.
    EXPECT_EQ(choice.shown, c.shown);
    EXPECT_EQ(choice.hidden_finished, c.finished);
    EXPECT_EQ(choice.hidden_in_flight, c.in_flight);
    EXPECT_EQ(choice.hidden_waiting, c.waiting);
  }
}

TEST(hidden_files_line, tells_how_many_are_left_out_and_where_they_stand) {
  window_choice choice;
  choice.hidden_finished = 3;
  choice.hidden_waiting = 29;
  choice.hidden_in_flight = 2;
  std::string out;
  // A width of 0 sets no limit, while the 20 below cuts the text after exactly 20 characters.
  hidden_files_line(choice, 0, out);
  EXPECT_EQ(out, "34 files not shown: 3 finished, 29 waiting, 2 in flight");
  hidden_files_line(choice, 20, out);
  EXPECT_EQ(out, "34 files not shown: ");
  // The counts are cleared first, or the earlier 3 finished and 2 in flight would be added to the
  // total.
  choice = window_choice();
  choice.hidden_waiting = 1;
  hidden_files_line(choice, 80, out);
  EXPECT_EQ(out, "1 file not shown: 0 finished, 1 waiting, 0 in flight");
}

}  // namespace
