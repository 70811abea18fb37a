#include "progress.h"

#include <cinttypes>
#include <cstdint>

namespace {

constexpr int bar_cells = 20;

void append_format(std::string& s, const char* format, double a, double b) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, format, a, b);
  if (n > 0) s.append(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void append_line(const file_table& table, const progress_layout& layout, int i, std::string& s) {
  const fileinfo& f = table.file_info[i];
  s += f.name;
  s += " \t[";
  if (f.filesize > 0) {
    // 64-bit product: 3,729 frames of 11520 bytes x 100 already needs 33 bits.
    const std::int64_t progress =
        static_cast<std::int64_t>(table.chunk[i]) * layout.bytes_per_frame * 100 / f.filesize;
    const std::int64_t hashes = progress / 5;
    if (hashes > 0) s.append(static_cast<std::size_t>(hashes), '#');
    if (bar_cells - hashes > 0) s.append(static_cast<std::size_t>(bar_cells - hashes), ' ');
    char text[32];
    const int n = std::snprintf(text, sizeof text, "] %" PRId64 "%% ", progress);
    s.append(text, static_cast<std::size_t>(n));
  } else {
    // Nothing was loaded: no share to show, and no division by zero.
    s.append(bar_cells, ' ');
    s += "] no data ";
  }
  append_format(s, "\tE: %.3fs D: %.3fs", f.enc_sec, f.dec_sec);
  if (is_stamped(f.end_time)) {
    const timeval& origin =
        layout.start == total_from::first_start ? table.file_info[0].start_time : f.start_time;
    char text[48];
    const int n = std::snprintf(text, sizeof text, " T: %.3fs", seconds(f.end_time) - seconds(origin));
    if (n > 0) s.append(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
  }
  s += '\n';
}

}  // namespace

void format_progress(const file_table& table, const progress_layout& layout, std::string& block,
                     bool keep_block) {
  bool all_finished = true;
  for (int i = 0; i < table.num_files; ++i) {
    append_line(table, layout, i, block);
    if (!is_stamped(table.file_info[i].end_time)) all_finished = false;
  }
  if (all_finished || keep_block) return;
  for (int i = 0; i < table.num_files; ++i) block += "\x1b[A\x1b[2K";
}

void show_progress(const file_table& table, const progress_layout& layout, std::string& scratch,
                   std::FILE* out, bool keep_block) {
  scratch.clear();
  format_progress(table, layout, scratch, keep_block);
  std::fwrite(scratch.data(), 1, scratch.size(), out);
}
