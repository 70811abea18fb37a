/*
 * Draws a block of one line per file and, while files remain, moves the cursor back up so that the
 * next block overwrites it. show_progress has update_line compare each file's figures with those
 * its cached line was made from, and format_line runs only on a difference. The cached lines,
 * their figures and the time of the next draw live in the caller's progress_display, which must be
 * kept from one call to the next.
 */
#include "progress.h"


#include <cinttypes>

namespace {

constexpr int bar_cells = 20;
constexpr const char* up_and_erase = "\x1b[A\x1b[2K";

template <typename... Args>
void append_format(std::string& s, const char* format, Args... args) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, format, args...);
  // snprintf returns the full length even when it cut the text, so the count is held to the 95
  // characters stored.
  if (n > 0) s.append(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void format_line(const fileinfo& f, std::int32_t chunk, const progress_layout& layout, const timeval& origin,
                 std::string& s) {
  s.clear();
  s += f.name;
  s += " \t[";
  if (f.filesize > 0) {
    // 64-bit product: 3,729 frames of 11520 bytes x 100 already needs 33 bits.
    const std::int64_t progress = static_cast<std::int64_t>(chunk) * layout.bytes_per_frame * 100 / f.filesize;
    const std::int64_t hashes = progress / 5;
    if (hashes > 0) s.append(static_cast<std::size_t>(hashes), '#');
    // One hash per 5%: 50% gives 10 hashes and 10 spaces. Above 100% the difference is negative
    // and its cast would be huge, hence the test.
    if (bar_cells - hashes > 0) s.append(static_cast<std::size_t>(bar_cells - hashes), ' ');
    append_format(s, "] %" PRId64 "%% ", progress);
  } else {
    // Nothing was loaded: no share to show, and no division by zero.
    s.append(bar_cells, ' ');
    s += "] no data ";
  }
  append_format(s, "\tE: %.3fs D: %.3fs", static_cast<double>(f.enc_sec), static_cast<double>(f.dec_sec));
  if (is_stamped(f.end_time)) append_format(s, " T: %.3fs", seconds(f.end_time) - seconds(origin));
  s += '\n';
}

bool same_time(const timeval& a, const timeval& b) { return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec; }

// Brings line i up to date; formats it only when its figures changed.
void update_line(progress_display& display, const file_table& table, int i) {
  const fileinfo& f = table.file_info[i];
  const timeval& origin =
      display.layout.start == total_from::first_start ? table.file_info[0].start_time : f.start_time;
  line_figures& shown = display.figures[i];
  if (shown.formatted && shown.chunk == table.chunk[i] && shown.enc_sec == f.enc_sec &&
      shown.dec_sec == f.dec_sec && same_time(shown.end_time, f.end_time) && same_time(shown.origin, origin))
    return;
  format_line(f, table.chunk[i], display.layout, origin, display.lines[i]);
  shown = {true, table.chunk[i], f.enc_sec, f.dec_sec, f.end_time, origin};
}

}  // namespace

void show_progress(progress_display& display, const file_table& table, redraw kind, bool keep_block,
                   double now) {
  if (kind == redraw::skippable && now < display.next_draw_at) {
    ++display.blocks_skipped;
    return;
  }
  const auto n = static_cast<std::size_t>(table.num_files);
  // A new file count drops the cache, and formatted = false makes every line be formatted again.
  if (display.lines.size() != n) {
    display.lines.assign(n, std::string());
    display.figures.assign(n, line_figures());
  }
  display.block.clear();
  bool all_finished = true;
  for (int i = 0; i < table.num_files; ++i) {
    update_line(display, table, i);
    display.block += display.lines[i];
    if (!is_stamped(table.file_info[i].end_time)) all_finished = false;
  }
  // The cursor stands below the last line, so one step up per file reaches the first.
  if (!all_finished && !keep_block)
    for (int i = 0; i < table.num_files; ++i) display.block += up_and_erase;
  std::fwrite(display.block.data(), 1, display.block.size(), display.out);
  ++display.blocks_drawn;
  // At 1000000 bytes per second a 2000-byte block holds off skippable redraws for 0.002 s.
  if (display.max_bytes_per_second > 0)
    display.next_draw_at = now + static_cast<double>(display.block.size()) / display.max_bytes_per_second;
}
