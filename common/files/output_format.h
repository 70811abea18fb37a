// What kind of file an output is: by the output name's extension, or for
// every output by --to.
#pragma once

#include <string>

namespace korvane {

enum class output_format {
  raw,   // headerless 16-bit PCM: every name of no other format
  wav,   // 16-bit PCM WAV
  flac,  // 16-bit FLAC
  opus   // Ogg Opus of the encoder's own packets
};

// The format a name asks for by its extension, in any case: ".wav", ".flac",
// ".opus" and ".ogg" (an Ogg Opus file); raw for every other name.
output_format output_format_for_name(const std::string& name);

// The extension of name, as it is written, when it names an audio format
// these programs do not write (".mp3", ".M4A", ".aiff", ...: compared in any
// case), so that such a name is refused rather than given raw PCM under it;
// the empty text for any other name (also ".wav", ".flac", ".opus", ".ogg").
std::string unwritten_audio_extension(const std::string& name);

// The format a word of --to names: "raw", "wav", "flac" or "opus". False
// for any other word.
[[nodiscard]] bool parse_output_format(const std::string& word, output_format& format);

// The word of a format, as --to takes it and the reports give it.
const char* output_format_name(output_format format);

}  // namespace korvane
