// The live progress display: one line per file with a 20-cell bar (longer past
// 100 %, up to 40 cells), the share of the file's bytes done, encode and decode
// seconds and, once finished, the total (or "failed"). While any file is
// unfinished the block ends with one cursor-up and one erase-line sequence per
// line drawn, so the next block is drawn in its place.
//
// On a terminal too small for the block (a line wider than it, or more lines
// than its rows less one) the live blocks are fitted to it (display_window.h);
// on one of a single row only the window's summary line is drawn, with no
// newline, so nothing scrolls. A terminal that takes no cursor movement (TERM
// unset, empty or "dumb") gets each file's final line once as the file ends
// while others run, and the last block. The last block is always drawn whole.
// To files and pipes the bytes are the format's.
//
// Two other modes (--progress) are for logs and programs. lines: what a dumb
// terminal gets, wherever the output goes. json: instead of blocks, one JSON
// object on one line for each draw, at most one every json_interval seconds
// and always at the end (every file finished, or a stop's last block):
//   {"progress": "continue", "seconds": 0.500, "files_done": 1, "files_failed": 0, "files_running": 1,
//    "files_waiting": 0, "files": [{"name": "a.raw", "status": "done", "frames": 35, "percent": 100,
//    "encode_seconds": 0.016, "decode_seconds": 0.007, "total_seconds": 0.024}, ...]}
// the last one with "progress": "end". seconds count from the first object;
// a file's status is "waiting", "running", "done" or "failed", its percent
// the display's (null for a file with no data), total_seconds only once it
// is done; names are the display's, as JSON strings.
//
// A redraw formats only the lines whose figures changed and hands the block
// to stdio at once; on a terminal its lines are flushed with it and only its
// erase sequences wait for the next write. Skippable redraws are also held to
// an output rate: after a block of B bytes whose write took W seconds, none is
// drawn for W + B / max_bytes_per_second seconds, so a large run does not
// spend its time drawing and a slow terminal is drawn to no faster than it
// takes the bytes.
// Once a write fails (a closed pipe, a gone terminal) nothing more is drawn.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "codec/codec_settings.h"
#include "terminal/display_window.h"
#include "terminal/file_figures.h"
#include "terminal/progress_mode.h"
#include "terminal/terminal_size.h"

namespace korvane {

// Where a finished file's total seconds count from.
enum class total_from {
  own_start,   // the file's own start_time (coordinator)
  first_start  // the first file's start_time, so totals add up over the run (baseline)
};

struct progress_layout {
  int bytes_per_frame;  // bytes of one frame: channels x frame_size x 2
  total_from start;     // origin of the total seconds
};

// What a line was last formatted from, and its measures on a terminal.
struct formatted_line {
  bool formatted = false;    // false until the line has been formatted once
  file_figures figures;      // the file's figures it was formatted from
  timeval origin{};          // where its total counted from
  int width = -1;            // columns of the line on a terminal; -1 until measured
  int fitted_columns = 0;    // the terminal width its fitted line was made for; 0: none yet
  bool end_written = false;  // on a dumb terminal: the file's final line has been written
};

enum class redraw {
  skippable,  // may be left out to keep the output rate
  always      // a file's end, the last block: always drawn
};

// Output rate that skippable redraws keep to, in bytes per second.
constexpr double default_display_rate = 1000000;

// Seconds between two JSON objects of --progress=json.
constexpr double json_interval = 0.5;

struct progress_display {
  progress_layout layout{settings_frame_bytes, total_from::own_start};  // frame bytes and origin of totals
  std::FILE* out = stdout;                                              // where blocks go
  progress_mode mode = progress_mode::live;                             // how: set before attach_terminal
  double max_bytes_per_second = default_display_rate;                   // rate bound for skippable redraws; 0: none
  std::vector<std::string> names;         // the files' names, in file order: what show_progress of the display alone
                                          // draws, set by its caller
  std::vector<file_figures> figures;      // their figures (names' count), as the caller last set them
  std::vector<std::string> lines;         // each file's last formatted line, with its newline
  std::vector<formatted_line> formatted;  // what each line was formatted from
  std::string block;                      // the last block handed to stdio
  double next_draw_at = 0;                // monotonic seconds before which a skippable redraw is left out
  std::uint64_t blocks_drawn = 0;         // blocks handed to stdio
  std::uint64_t blocks_skipped = 0;       // skippable redraws left out
  double (*clock)() = monotonic_seconds;  // times each write, in seconds; tests may set their own
  bool stopped = false;                   // a write to out failed: nothing more is written
  bool on_terminal = false;               // out is a smart terminal: live blocks fit its size (attach_terminal)
  bool dumb_terminal = false;             // out is a terminal that takes no cursor movement (attach_terminal)
  terminal_size size;                     // the terminal's size, read again after each resize
  std::vector<std::string> fitted;        // on a terminal, each line made to fit its width (no newline)
  std::vector<file_phase> phases;         // where each file stands, for a window
  window_choice window;                   // the files the last window showed
  std::string hidden_line;                // a window's last line
  double first_object_at = -1;            // json: when the first object was written (monotonic); -1: none yet
};

// Looks whether display.out is a terminal and, by TERM, whether a smart one
// (is_smart_terminal); if smart, reads its size and watches for resizes
// (SIGWINCH; see watch_terminal_resizes). Call once, before the first block,
// on the thread that is to take SIGWINCH. With mode lines the display is
// taken as a dumb terminal's, and with json as no terminal's, whatever out is.
void attach_terminal(progress_display& display);

// Writes line (with its newline) above the block to come, unless the display
// has stopped; a failed write stops it.
void show_message(progress_display& display, const std::string& line);

// Draws the block of every file, one line each from its name and its figures
// (names and figures of the same length, in file order), unless kind is
// skippable and the rate bound says no. With keep_block the erase sequences
// are left out even while files are unfinished: for a run that stops early,
// whose last block must stay on the screen. Nothing is flushed but the summary
// line of a terminal of one row, which has no newline to send it. A failed write
// stops the display: this and every later call write nothing. Once the lines
// have grown to their length no redraw to a file or a pipe allocates. With
// mode json it writes the object instead, kind aside: held to json_interval
// but for the last.
void show_progress(progress_display& display, const std::vector<std::string>& names,
                   const std::vector<file_figures>& figures, redraw kind = redraw::always, bool keep_block = false,
                   double now = monotonic_seconds());

// The same for the display's own names and figures.
void show_progress(progress_display& display, redraw kind = redraw::always, bool keep_block = false,
                   double now = monotonic_seconds());

}  // namespace korvane
