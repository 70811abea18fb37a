// The workers' CPU lines as korvane reads them back from their pipe: every
// well-formed line counts, anything else (a cut line, another form, an id
// past the run's files) is left out, and a file no line told stays unknown.
#include "codec_cpu_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvane;

namespace {

TEST(codec_cpu_report, the_lines_of_the_workers_give_each_files_figures) {
  const std::string text = codec_cpu_line('E', 0, 1.25) + codec_cpu_line('D', 0, 0.5) + codec_cpu_line('E', 2, 0) +
                           "D 1 0.5\n"                                         // 6 places or nothing
                           "X 1 0.500000\n"                                    // no such role
                           "D 1 -0.500000\n"                                   // no sign
                           "E 9 1.000000\n"                                    // past the run's files
                           "D 2 0.1234567\n"                                   // 7 places
                           "D 1  0.500000\n"                                   // two blanks
                           + codec_cpu_line('D', 2, 3.000001) + "E 1 2.0000";  // cut: no line end
  std::vector<double> encode, decode;
  parse_codec_cpu(text, 3, encode, decode);
  EXPECT_EQ(encode, (std::vector<double>{1.25, -1, 0}));
  ASSERT_EQ(decode.size(), 3u);
  EXPECT_DOUBLE_EQ(decode[0], 0.5);
  EXPECT_EQ(decode[1], -1);
  EXPECT_DOUBLE_EQ(decode[2], 3.000001);
  EXPECT_EQ(codec_cpu_line('E', 127, 12.3456789), "E 127 12.345679\n");
  EXPECT_LE(codec_cpu_line('D', 127, 1e9).size(), 64u);
}

}  // namespace
