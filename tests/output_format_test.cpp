// Which format an output name or a word of --to asks for.
#include "output_format.h"

#include <gtest/gtest.h>

namespace {

using korvane::output_format;

// Letter case does not matter and only the last path component counts: c.Ogg gives opus, dir.wav/f
// has no extension and gives raw, as the unknown .mp3 does. A bare .wav still counts as an
// extension.
TEST(output_format, names_tell_the_format_by_their_extension) {
  const struct {
    const char* name;
    output_format format;
  } cases[] = {{"a.wav", output_format::wav},   {"A.WAV", output_format::wav},  {"x/b.flac", output_format::flac},
               {"c.opus", output_format::opus}, {"c.Ogg", output_format::opus}, {"d.raw", output_format::raw},
               {"e", output_format::raw},       {"wav", output_format::raw},    {"dir.wav/f", output_format::raw},
               {"g.mp3", output_format::raw},   {".wav", output_format::wav}};
  for (const auto& c : cases) EXPECT_EQ(korvane::output_format_for_name(c.name), c.format) << c.name;
}

TEST(output_format, to_takes_the_four_words_and_gives_them_back) {
  for (const char* word : {"raw", "wav", "flac", "opus"}) {
    output_format format = output_format::raw;
    ASSERT_TRUE(korvane::parse_output_format(word, format)) << word;
    EXPECT_STREQ(korvane::output_format_name(format), word);
  }
  // An extension and a word of --to follow different rules: ogg is accepted as an extension but
  // not as a word, and words must be in lower case.
  output_format format = output_format::wav;
  for (const char* word : {"ogg", "WAV", "", "mp3"}) EXPECT_FALSE(korvane::parse_output_format(word, format)) << word;
}

}  // namespace
