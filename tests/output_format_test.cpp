// Which format an output name or a word of --to asks for.
#include "files/output_format.h"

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

// Names of audio formats that are not written are told by their extension,
// in any case, as written; the written formats' names and every other name
// are not.
TEST(output_format, names_of_audio_formats_not_written_are_told) {
  const struct {
    const char* name;
    const char* extension;  // what unwritten_audio_extension gives
  } cases[] = {{"o9.mp3", ".mp3"}, {"x/a.M4A", ".M4A"}, {"b.aac", ".aac"}, {"c.wma", ".wma"},
               {"d.mka", ".mka"},  {"e.mp2", ".mp2"},   {"f.mp4", ".mp4"}, {"g.m4b", ".m4b"},
               {"h.ac3", ".ac3"},  {"i.ape", ".ape"},   {"j.wv", ".wv"},   {"k.aiff", ".aiff"},
               {"l.AIF", ".AIF"},  {"m.oga", ".oga"},   {"n.caf", ".caf"}, {"take.mp3.raw", ""},
               {"a.wav", ""},      {"b.flac", ""},      {"c.opus", ""},    {"d.OGG", ""},
               {"e.raw", ""},      {"f.pcm", ""},       {"mp3", ""},       {"dir.mp3/take", ""},
               {"take", ""},       {"take.mp3x", ""},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(korvane::unwritten_audio_extension(c.name), c.extension) << c.name;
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
