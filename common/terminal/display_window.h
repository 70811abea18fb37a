// Fitting the live block into a terminal that is smaller than the block.
// A line wider than the terminal would wrap onto a second row, and a block
// taller than it would scroll its top away: either way the cursor-up count
// that ends the block no longer takes the cursor back to its first line. So
// on such a terminal a long name is shortened in its middle, and a block
// with more lines than rows is drawn as a window: the files in flight first,
// then as many others as fit, and one line telling what is left out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane {

// Where a file stands, as the window sorts it.
enum class file_phase {
  waiting,    // not started
  in_flight,  // started, not finished
  finished    // ended, written or failed
};

// Columns that text (one line, no newline) takes from a line's first column:
// a tab moves to the next multiple of 8, a character outside ASCII counts as
// two (some take two cells; a line is better a little short than wrapped).
int display_width(const std::string& text);

// line (no newline), whose first name_bytes bytes are the file's name, made
// to fit in columns (> 0) into out: unchanged when it fits; else the name is
// shortened in its middle, keeping its start and its end with "..." between,
// no more than needed; and when even a name of "x...y" leaves the line too
// wide (a very narrow terminal), the line's end is cut as well.
void fit_line(const std::string& line, std::size_t name_bytes, int columns, std::string& out);

// What a window of a block shows.
struct window_choice {
  std::vector<int> shown;    // indices of the files drawn, in command-line order
  int hidden_finished = 0;   // files left out that have ended
  int hidden_in_flight = 0;  // files left out that are under way
  int hidden_waiting = 0;    // files left out that have not started
};

// Chooses up to file_lines (>= 0) of the files whose phases are given: those
// in flight first, then the others, each kind in command-line order.
void choose_window(const std::vector<file_phase>& phases, int file_lines, window_choice& choice);

// The window's last line, without its newline, cut to columns (0: no limit):
// "N files not shown: F finished, W waiting, R in flight".
void hidden_files_line(const window_choice& choice, int columns, std::string& out);

}  // namespace korvane
