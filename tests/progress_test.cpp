#include "progress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr progress_layout coordinator{11520, total_from::own_start};
constexpr progress_layout baseline{11520, total_from::first_start};
const std::string up_erase = "\x1b[A\x1b[2K";

struct file_state {
  const char* name;
  std::int32_t filesize;
  std::int32_t chunk;
  float enc_sec, dec_sec;
  timeval start_time, end_time;
};

file_table table_of(std::initializer_list<file_state> files) {
  file_table table = make_file_table(static_cast<std::int32_t>(files.size()));
  int i = 0;
  for (const auto& f : files) {
    fileinfo& info = table.file_info[i];
    info.name = f.name;
    info.filesize = f.filesize;
    info.enc_sec = f.enc_sec;
    info.dec_sec = f.dec_sec;
    info.start_time = f.start_time;
    info.end_time = f.end_time;
    info.opened = 1;
    table.chunk[i] = f.chunk;
    ++i;
  }
  return table;
}

// A display drawing into a real stdio stream (a temporary file).
struct captured_display {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{std::tmpfile(), std::fclose};
  progress_display display;
  explicit captured_display(const progress_layout& layout) {
    display.layout = layout;
    display.out = stream.get();
  }
  // Everything drawn since the last call.
  std::string take() {
    std::fflush(stream.get());
    std::rewind(stream.get());
    std::string bytes;
    for (int c; (c = std::fgetc(stream.get())) != EOF;) bytes += static_cast<char>(c);
    std::rewind(stream.get());
    if (ftruncate(fileno(stream.get()), 0) != 0) bytes += "(cannot truncate)";
    return bytes;
  }
};

// What a fresh display hands to a real stdio stream for the table.
std::string drawn(const file_table& table, const progress_layout& layout, bool keep_block = false) {
  captured_display captured(layout);
  show_progress(captured.display, table, redraw::always, keep_block);
  return captured.take();
}

std::string bar(int hashes, int blanks) { return std::string(hashes, '#') + std::string(blanks, ' '); }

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const float enc = c.chunk == 0 && c.filesize ? 0.0f : 0.12f;
    const float dec = c.chunk == 0 && c.filesize ? 0.0f : 0.03f;
    const auto table = table_of({{"a.raw", c.filesize, c.chunk, enc, dec, {100, 0}, {0, 0}}});
    EXPECT_EQ(drawn(table, coordinator), c.expected_line + up_erase);
  }
}

TEST(show_progress, a_final_block_has_every_total_and_nothing_after_it) {
  const auto table = table_of({{"a.raw", 11520, 1, 0.5f, 0.25f, {1000, 0}, {1001, 500000}},
                               {"b.raw", 23040, 2, 1.0f, 0.5f, {1002, 0}, {1004, 250000}}});
  EXPECT_EQ(drawn(table, coordinator),
            "a.raw \t[" + bar(20, 0) + "] 100% \tE: 0.500s D: 0.250s T: 1.500s\n"
            "b.raw \t[" + bar(20, 0) + "] 100% \tE: 1.000s D: 0.500s T: 2.250s\n");
  // The baseline counts every total from the run's first start.
  EXPECT_EQ(drawn(table, baseline),
            "a.raw \t[" + bar(20, 0) + "] 100% \tE: 0.500s D: 0.250s T: 1.500s\n"
            "b.raw \t[" + bar(20, 0) + "] 100% \tE: 1.000s D: 0.500s T: 4.250s\n");
}

TEST(show_progress, a_partly_finished_block_ends_with_one_erase_pair_per_line) {
  const auto table = table_of({{"a.raw", 11520, 1, 0.5f, 0.25f, {1000, 0}, {1001, 0}},
                               {"b.raw", 23040, 1, 1.0f, 0.5f, {1002, 0}, {0, 0}},
                               {"c.raw", 23040, 0, 0.0f, 0.0f, {0, 0}, {0, 0}}});
  EXPECT_EQ(drawn(table, coordinator),
            "a.raw \t[" + bar(20, 0) + "] 100% \tE: 0.500s D: 0.250s T: 1.000s\n"
            "b.raw \t[" + bar(10, 10) + "] 50% \tE: 1.000s D: 0.500s\n"
            "c.raw \t[" + bar(0, 20) + "] 0% \tE: 0.000s D: 0.000s\n" +
            up_erase + up_erase + up_erase);
}

TEST(show_progress, a_kept_block_has_no_erase_sequences) {
  const auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  EXPECT_EQ(drawn(table, coordinator, true), "a.raw \t[" + bar(10, 10) + "] 50% \tE: 0.120s D: 0.030s\n");
}

TEST(show_progress, a_long_lived_display_draws_what_a_fresh_one_draws) {
  // Lines are formatted again only when their figures change; every block
  // must still be the one drawn from scratch.
  for (const progress_layout& layout : {coordinator, baseline}) {
    auto table = table_of({{"a.raw", 5 * 11520, 0, 0, 0, {0, 0}, {0, 0}},
                           {"b.raw", 3 * 11520 + 7, 0, 0, 0, {0, 0}, {0, 0}},
                           {"c.raw", 0, 0, 0, 0, {0, 0}, {0, 0}}});
    captured_display live(layout);
    std::uint32_t seed = 12345;
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(step);
      seed = seed * 1664525u + 1013904223u;
      const int i = static_cast<int>((seed >> 16) % 3);
      fileinfo& f = table.file_info[i];
      switch ((seed >> 8) % 5) {
        case 0: table.chunk[i] += 1; break;
        case 1: f.enc_sec += 0.0007f; break;
        case 2: f.dec_sec += 0.0004f; break;
        case 3: f.start_time = {1000 + step, static_cast<suseconds_t>(seed % 1000000)}; break;
        case 4: f.end_time = is_stamped(f.end_time) ? timeval{0, 0} : timeval{2000 + step, 5}; break;
      }
      show_progress(live.display, table, redraw::always);
      ASSERT_EQ(live.take(), drawn(table, layout));
    }
  }
}

TEST(show_progress, skippable_redraws_keep_to_the_output_rate) {
  const auto table = table_of({{"a.raw", 115200, 5, 0.12f, 0.03f, {100, 0}, {0, 0}}});
  captured_display captured(coordinator);
  captured.display.max_bytes_per_second = 1000;  // the block is 62 bytes: one every 62 ms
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
      {10.063, redraw::always, true},      // a file's end is never left out
      {10.064, redraw::always, true},
      {10.100, redraw::skippable, false},  // counted from the last draw of either kind
      {10.127, redraw::skippable, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    show_progress(captured.display, table, step.kind, false, step.now);
    EXPECT_EQ(captured.take().size(), step.drawn ? block : 0u);
  }
  EXPECT_EQ(captured.display.blocks_drawn, 5u);
  EXPECT_EQ(captured.display.blocks_skipped, 3u);
}

}  // namespace
