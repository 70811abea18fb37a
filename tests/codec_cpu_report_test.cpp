// The workers' lines as korvane reads them back from their pipe: every
// well-formed line counts, anything else (a cut line, another form, an id
// past the run's files) is left out, and a file no line told stays unknown.
#include "wire/codec_cpu_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvane;

namespace {

TEST(codec_cpu_report, the_lines_of_the_workers_give_each_files_figures) {
  const std::string text = codec_cpu_line('E', 0, 1.25, 4096) + codec_cpu_line('D', 0, 0.5) +
                           codec_cpu_line('E', 2, 0, 0) +
                           "D 1 0.5\n"                                                    // 6 places or nothing
                           "X 1 0.500000\n"                                               // no such role
                           "D 1 -0.500000\n"                                              // no sign
                           "E 9 1.000000\n"                                               // past the run's files
                           "D 2 0.1234567\n"                                              // 7 places
                           "D 1  0.500000\n"                                              // two blanks
                           "E 1 0.500000 -5\n"                                            // memory with a sign
                           "E 1 0.500000 \n"                                              // a blank and no memory
                           "E 1 0.500000 12 3\n"                                          // a fifth field
                           + codec_cpu_line('D', 2, 3.000001, 123456789) + "E 1 2.0000";  // cut: no line end
  worker_figures told;
  parse_codec_cpu(text, 3, told);
  EXPECT_EQ(told.encode_seconds, (std::vector<double>{1.25, -1, 0}));
  ASSERT_EQ(told.decode_seconds.size(), 3u);
  EXPECT_DOUBLE_EQ(told.decode_seconds[0], 0.5);
  EXPECT_EQ(told.decode_seconds[1], -1);
  EXPECT_DOUBLE_EQ(told.decode_seconds[2], 3.000001);
  EXPECT_EQ(told.encoder_private_bytes, (std::vector<std::int64_t>{4096, -1, 0}));
  EXPECT_EQ(told.decoder_private_bytes, (std::vector<std::int64_t>{-1, -1, 123456789}));
  EXPECT_EQ(codec_cpu_line('E', 127, 12.3456789), "E 127 12.345679\n");
  EXPECT_EQ(codec_cpu_line('D', 3, 0.5, 1048576), "D 3 0.500000 1048576\n");
  EXPECT_LE(codec_cpu_line('D', 127, 1e9, 999999999999999999).size(), 64u);
}

}  // namespace
