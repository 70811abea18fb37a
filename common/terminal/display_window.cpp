#include "terminal/display_window.h"

#include <cstdio>

namespace korvane {

namespace {

constexpr int tab_stop = 8;
constexpr const char* ellipsis = "...";
constexpr int ellipsis_width = 3;
constexpr int min_kept = 2;  // characters of a name kept at the least: its first and its last

bool starts_character(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// The column after byte c drawn at column at.
int advance(unsigned char c, int at) {
  if (c == '\t') return (at / tab_stop + 1) * tab_stop;
  if (!starts_character(c)) return at;  // a continuation byte: its character is counted already
  return at + (c < 0x80 ? 1 : 2);
}

// The first bytes of text that fit in columns, whole characters only.
void cut_to_width(const std::string& text, int columns, std::string& out) {
  int at = 0;
  std::size_t end = 0;
  for (std::size_t b = 0; b < text.size(); ++b) {
    const auto c = static_cast<unsigned char>(text[b]);
    if (starts_character(c)) {
      const int next = advance(c, at);
      if (next > columns) break;
      at = next;
    }
    end = b + 1;  // a continuation byte goes with the character it belongs to
  }
  out.assign(text, 0, end);
}

}  // namespace

int display_width(const std::string& text) {
  int at = 0;
  for (const char c : text) at = advance(static_cast<unsigned char>(c), at);
  return at;
}

void fit_line(const std::string& line, std::size_t name_bytes, int columns, std::string& out) {
  if (display_width(line) <= columns) {
    out = line;
    return;
  }
  // Byte offsets of the name's characters, and one past its end.
  std::vector<std::size_t> starts;
  for (std::size_t b = 0; b < name_bytes && b < line.size(); ++b)
    if (starts_character(static_cast<unsigned char>(line[b]))) starts.push_back(b);
  const int characters = static_cast<int>(starts.size());
  starts.push_back(name_bytes);
  const std::string rest = line.substr(name_bytes);
  // The line with kept characters of the name, half from each end.
  const auto with_kept = [&](int kept) {
    const int head = (kept + 1) / 2, tail = kept / 2;
    const std::size_t tail_at = starts[static_cast<std::size_t>(characters - tail)];
    return line.substr(0, starts[static_cast<std::size_t>(head)]) + ellipsis +
           line.substr(tail_at, name_bytes - tail_at) + rest;
  };
  // Shortening pays only while it takes out more than the ellipsis puts in.
  int low = min_kept, high = characters - ellipsis_width - 1;
  if (high < low) {
    cut_to_width(line, columns, out);
    return;
  }
  if (display_width(with_kept(low)) > columns) {
    cut_to_width(with_kept(low), columns, out);
    return;
  }
  while (low < high) {  // the most characters kept that still fit
    const int mid = (low + high + 1) / 2;
    if (display_width(with_kept(mid)) <= columns)
      low = mid;
    else
      high = mid - 1;
  }
  out = with_kept(low);
}

void choose_window(const std::vector<file_phase>& phases, int file_lines, window_choice& choice) {
  const int count = static_cast<int>(phases.size());
  int in_flight = 0;
  for (const file_phase phase : phases) in_flight += phase == file_phase::in_flight;
  // In flight: the first file_lines of them; the others fill what is left.
  int room_in_flight = in_flight < file_lines ? in_flight : file_lines;
  int room_others = file_lines - room_in_flight;
  choice.shown.clear();
  choice.hidden_finished = choice.hidden_in_flight = choice.hidden_waiting = 0;
  for (int i = 0; i < count; ++i) {
    const file_phase phase = phases[static_cast<std::size_t>(i)];
    int& room = phase == file_phase::in_flight ? room_in_flight : room_others;
    if (room > 0) {
      --room;
      choice.shown.push_back(i);
    } else if (phase == file_phase::finished) {
      ++choice.hidden_finished;
    } else if (phase == file_phase::in_flight) {
      ++choice.hidden_in_flight;
    } else {
      ++choice.hidden_waiting;
    }
  }
}

void hidden_files_line(const window_choice& choice, int columns, std::string& out) {
  char text[128];
  const int hidden = choice.hidden_finished + choice.hidden_in_flight + choice.hidden_waiting;
  std::snprintf(text, sizeof text, "%d %s not shown: %d finished, %d waiting, %d in flight", hidden,
                hidden == 1 ? "file" : "files", choice.hidden_finished, choice.hidden_waiting, choice.hidden_in_flight);
  if (columns > 0)
    cut_to_width(text, columns, out);
  else
    out = text;
}

}  // namespace korvane
