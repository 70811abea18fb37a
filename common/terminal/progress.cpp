#include "terminal/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "base/report_text.h"

namespace korvane {

namespace {

constexpr int bar_cells = 20;
// A file's bar grows past 20 cells with the share of a short last frame
// (2 frames of 20,000 bytes: 115 %, 23 cells); a file of one frame or more
// reaches 40 cells at most. A smaller file would draw thousands: it stops there.
constexpr std::int64_t max_bar_cells = 2 * bar_cells;
constexpr const char* up_and_erase = "\x1b[A\x1b[2K";
constexpr const char* back_and_erase = "\r\x1b[2K";

template <typename... Args>
void append_format(std::string& s, const char* format, Args... args) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, format, args...);
  if (n > 0) s.append(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

// The share of f done in percent, as the bar shows it; -1 when nothing was
// loaded (no share to show, and no division by zero).
std::int64_t percent_done(const file_figures& f, const progress_layout& layout) {
  if (f.size == 0) return -1;
  // 64-bit figures: 3,729 frames of 11520 bytes x 100 already need 33
  // bits, and a size may pass 2^32. An input shorter than one sample (a
  // single byte) shows 100 % once its frame is done, not 1152000 %. A size
  // not known yet (the input still loading) shows nothing done.
  const std::int64_t done = static_cast<std::int64_t>(f.frames_done) * layout.bytes_per_frame;
  return f.size < 0 ? 0 : f.size < 2 ? (done > 0 ? 100 : 0) : done * 100 / f.size;
}

void format_line(const std::string& name, const file_figures& f, const progress_layout& layout, const timeval& origin,
                 std::string& s) {
  s.clear();
  s += name;
  s += " \t[";
  if (f.size != 0) {
    const std::int64_t progress = percent_done(f, layout);
    const std::int64_t hashes = std::min(progress / 5, max_bar_cells);
    if (hashes > 0) s.append(static_cast<std::size_t>(hashes), '#');
    if (bar_cells - hashes > 0) s.append(static_cast<std::size_t>(bar_cells - hashes), ' ');
    append_format(s, "] %" PRId64 "%% ", progress);
  } else {
    // Nothing was loaded: no share to show, and no division by zero.
    s.append(bar_cells, ' ');
    s += "] no data ";
  }
  append_format(s, "\tE: %.3fs D: %.3fs", static_cast<double>(f.enc_sec), static_cast<double>(f.dec_sec));
  if (is_finished(f)) {
    if (f.failed)
      s += " failed";
    else
      append_format(s, " T: %.3fs", stamp_seconds(f.end_time) - stamp_seconds(origin));
  }
  s += '\n';
}

// Brings line i up to date; formats it only when its figures changed.
void update_line(progress_display& display, const std::vector<std::string>& names,
                 const std::vector<file_figures>& figures, int i) {
  const file_figures& f = figures[i];
  const timeval& origin = display.layout.start == total_from::first_start ? figures[0].start_time : f.start_time;
  formatted_line& shown = display.formatted[i];
  if (shown.formatted && shown.figures == f && same_time(shown.origin, origin)) return;
  format_line(names[i], f, display.layout, origin, display.lines[i]);
  shown = {true, f, origin, -1, 0, shown.end_written};
}

file_phase phase_of(const file_figures& f) {
  if (is_finished(f)) return file_phase::finished;
  return is_stamped(f.start_time) ? file_phase::in_flight : file_phase::waiting;
}

// Line i (no newline) as it fits the terminal's width.
const std::string& fitted_line(progress_display& display, const std::vector<std::string>& names, int i) {
  formatted_line& shown = display.formatted[i];
  std::string& fitted = display.fitted[i];
  if (shown.fitted_columns != display.size.columns) {
    const std::string& line = display.lines[i];
    fit_line(line.substr(0, line.size() - 1), names[i].size(), display.size.columns, fitted);
    shown.fitted_columns = display.size.columns;
  }
  return fitted;
}

// On a terminal: true when the live block of every line as formatted would
// not fit, its lines measured as needed.
bool too_large_for_terminal(progress_display& display, int files) {
  const terminal_size& size = display.size;
  if (size.rows > 0 && files > size.rows - 1) return true;
  if (size.columns <= 0) return false;
  for (int i = 0; i < files; ++i) {
    formatted_line& shown = display.formatted[i];
    if (shown.width < 0) shown.width = display_width(display.lines[i]) - 1;  // the newline takes no column
    if (shown.width > size.columns) return true;
  }
  return false;
}

// The live block fitted to the terminal: a window of the files when they are
// more than its rows less one, every line at most as wide as a row. Result:
// the number of lines in the block.
int fit_block(progress_display& display, const std::vector<std::string>& names,
              const std::vector<file_figures>& figures) {
  const int files = static_cast<int>(figures.size());
  const int rows = display.size.rows;
  display.fitted.resize(display.lines.size());
  window_choice& window = display.window;
  if (rows > 0 && files > rows - 1) {
    display.phases.resize(display.lines.size());
    for (int i = 0; i < files; ++i) display.phases[i] = phase_of(figures[i]);
    // One row for the cursor below the block, one for the line that tells what is left out.
    choose_window(display.phases, std::max(0, rows - 2), window);
  } else {
    window.shown.clear();
    for (int i = 0; i < files; ++i) window.shown.push_back(i);
    window.hidden_finished = window.hidden_in_flight = window.hidden_waiting = 0;
  }
  const bool narrow = display.size.columns > 0;
  for (const int i : window.shown) {
    if (narrow) {
      display.block += fitted_line(display, names, i);
      display.block += '\n';
    } else {
      display.block += display.lines[i];
    }
  }
  const int lines = static_cast<int>(window.shown.size());
  if (lines == files) return lines;
  hidden_files_line(window, display.size.columns, display.hidden_line);
  display.block += display.hidden_line;
  display.block += '\n';
  return lines + 1;
}

// On a dumb terminal: the lines of the files that have ended since the last
// block, each once.
void add_ended_lines(progress_display& display, const std::vector<file_figures>& figures) {
  for (std::size_t i = 0; i < figures.size(); ++i) {
    formatted_line& shown = display.formatted[i];
    if (!is_finished(figures[i]) || shown.end_written) continue;
    display.block += display.lines[i];
    shown.end_written = true;
  }
}

// On a terminal of one row, where a block's newline would scroll the row
// away: the window's summary alone, with no newline.
void add_summary_only(progress_display& display, const std::vector<file_figures>& figures) {
  display.phases.resize(figures.size());
  for (std::size_t i = 0; i < figures.size(); ++i) display.phases[i] = phase_of(figures[i]);
  choose_window(display.phases, 0, display.window);
  hidden_files_line(display.window, display.size.columns, display.hidden_line);
  display.block += display.hidden_line;
}

void write_out(progress_display& display, const char* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, display.out) != size || std::ferror(display.out)) display.stopped = true;
}

void write_out(progress_display& display, const std::string& bytes) { write_out(display, bytes.data(), bytes.size()); }

// --progress=json: the object of every file's figures, on one line.
void show_json(progress_display& display, const std::vector<std::string>& names,
               const std::vector<file_figures>& figures, bool keep_block, double now) {
  int counts[4] = {0, 0, 0, 0};  // waiting, running, done, failed
  static const char* const statuses[4] = {"waiting", "running", "done", "failed"};
  bool all_finished = true;
  for (const file_figures& f : figures) all_finished = all_finished && is_finished(f);
  const bool last = all_finished || keep_block;
  if (!last && now < display.next_draw_at) {
    ++display.blocks_skipped;
    return;
  }
  if (display.first_object_at < 0) display.first_object_at = now;
  std::string files;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const file_figures& f = figures[i];
    const int status = is_finished(f) ? (f.failed ? 3 : 2) : is_stamped(f.start_time) ? 1 : 0;
    ++counts[status];
    const std::int64_t percent = percent_done(f, display.layout);
    files += i > 0 ? ", " : "";
    files += "{\"name\": " + json_quoted(names[i]) + ", \"status\": \"" + statuses[status] + "\"";
    append_format(files, ", \"frames\": %d, \"percent\": ", static_cast<int>(f.frames_done));
    if (percent < 0)
      files += "null";
    else
      append_format(files, "%" PRId64, percent);
    append_format(files, ", \"encode_seconds\": %.3f, \"decode_seconds\": %.3f", static_cast<double>(f.enc_sec),
                  static_cast<double>(f.dec_sec));
    if (status == 2) {
      const timeval& origin = display.layout.start == total_from::first_start ? figures[0].start_time : f.start_time;
      append_format(files, ", \"total_seconds\": %.3f", stamp_seconds(f.end_time) - stamp_seconds(origin));
    }
    files += '}';
  }
  std::string& s = display.block;
  s = last ? "{\"progress\": \"end\"" : "{\"progress\": \"continue\"";
  append_format(s, ", \"seconds\": %.3f, \"files_done\": %d, \"files_failed\": %d, \"files_running\": %d",
                now - display.first_object_at, counts[2], counts[3], counts[1]);
  append_format(s, ", \"files_waiting\": %d, \"files\": [", counts[0]);
  s += files;
  s += "]}\n";
  write_out(display, s);
  if (!display.stopped && std::fflush(display.out) != 0) display.stopped = true;
  ++display.blocks_drawn;
  display.next_draw_at = now + json_interval;
}

}  // namespace

void attach_terminal(progress_display& display) {
  if (display.mode != progress_mode::live) {
    display.on_terminal = false;
    display.dumb_terminal = display.mode == progress_mode::lines;
    return;
  }
  const bool terminal = read_terminal_size(fileno(display.out), display.size);
  display.on_terminal = terminal && is_smart_terminal(std::getenv("TERM"));
  display.dumb_terminal = terminal && !display.on_terminal;
  if (display.on_terminal) watch_terminal_resizes();
}

void show_message(progress_display& display, const std::string& line) {
  if (!display.stopped) write_out(display, line);
}

void show_progress(progress_display& display, const std::vector<std::string>& names,
                   const std::vector<file_figures>& figures, redraw kind, bool keep_block, double now) {
  if (display.stopped) return;
  if (display.mode == progress_mode::json) {
    show_json(display, names, figures, keep_block, now);
    return;
  }
  if (kind == redraw::skippable && now < display.next_draw_at) {
    ++display.blocks_skipped;
    return;
  }
  const int files = static_cast<int>(figures.size());
  if (display.lines.size() != figures.size()) {
    display.lines.assign(figures.size(), std::string());
    display.formatted.assign(figures.size(), formatted_line());
  }
  if (display.on_terminal && take_terminal_resized()) read_terminal_size(fileno(display.out), display.size);
  display.block.clear();
  bool all_finished = true;
  for (int i = 0; i < files; ++i) {
    update_line(display, names, figures, i);
    if (!is_finished(figures[i])) all_finished = false;
  }
  const bool last = all_finished || keep_block;
  const bool one_row = !last && display.on_terminal && display.size.rows == 1;
  int erase_lines = files;
  if (!last && display.dumb_terminal) {
    add_ended_lines(display, figures);
    erase_lines = 0;
  } else if (one_row) {
    add_summary_only(display, figures);
    erase_lines = 0;
  } else if (!last && display.on_terminal && too_large_for_terminal(display, files)) {
    erase_lines = fit_block(display, names, figures);
  } else {
    for (int i = 0; i < files; ++i) display.block += display.lines[i];
  }
  const std::size_t lines_bytes = display.block.size();
  if (!last)
    for (int i = 0; i < erase_lines; ++i) display.block += up_and_erase;
  const double write_began = display.clock();
  if (display.on_terminal && lines_bytes < display.block.size()) {
    // A block larger than stdio's buffer would leave its last lines in the
    // buffer until the next block: the lines go out now, so that a run that
    // waits between two draws shows the whole block; the erase sequences
    // wait for whatever comes next.
    write_out(display, display.block.data(), lines_bytes);
    if (!display.stopped && std::fflush(display.out) != 0) display.stopped = true;
    if (!display.stopped) write_out(display, display.block.data() + lines_bytes, display.block.size() - lines_bytes);
  } else if (!display.block.empty()) {
    write_out(display, display.block);
  }
  if (one_row && !display.stopped) {
    // With no newline the row would wait in stdio's buffer: it goes out now,
    // and the return to its start waits for whatever comes next, as the
    // erase sequences of a taller block do.
    if (std::fflush(display.out) != 0) display.stopped = true;
    write_out(display, back_and_erase);
  }
  ++display.blocks_drawn;
  if (display.max_bytes_per_second > 0)
    display.next_draw_at = now + (display.clock() - write_began) +
                           static_cast<double>(display.block.size()) / display.max_bytes_per_second;
}

void show_progress(progress_display& display, redraw kind, bool keep_block, double now) {
  show_progress(display, display.names, display.figures, kind, keep_block, now);
}

}  // namespace korvane
