// A program's command line: options first, then the input/output paths.
// Options end at the first path or at "--", as getopt does when it does not
// permute, so a path that begins with '-' is given after "--" or as "./-x".
#pragma once

#include <string>
#include <vector>

#include "base/failure.h"
#include "codec/codec_options.h"
#include "terminal/progress_mode.h"
#include "wire/port_base.h"

namespace korvane {

// Which options a program takes beyond the ones both take.
struct option_set {
  const char* program;             // the name messages begin with: "korvane", "lintvale"
  bool takes_pipeline;             // -p / --pipeline is one of its options
  bool takes_audio_files = false;  // --to FORMAT and --align are among its options
};

// What the command line asks for.
struct command_line {
  bool pipeline = false;  // -p / --pipeline: a file's encoder and decoder work at once
  int window = 0;         // --window W (only with -p): W frames of a file at each worker, 1 .. 16; 0: not given
  int port_base = default_port_base;  // --port-base B (korvane): its ports' base, min_port_base .. max_port_base;
                                      // 0: auto
  // The conventions both programs keep (program_info.h has their texts).
  bool help = false;        // -h / --help: the usage and the options on standard output, status 0
  bool version = false;     // -V / --version: the program's and libopus's versions, status 0
  bool quiet = false;       // -q / --quiet: no display and no summary, only failure lines
  bool keep_paths = false;  // --keep-paths: each output at its path as given, not its last component
  std::string json_path;    // --json FILE: the run's report as JSON; empty: none
  std::string csv_path;     // --csv FILE: the run's report as CSV; empty: none
  bool raw = false;         // --raw (both programs): inputs are PCM whatever their start looks like
  std::string to;           // --to FORMAT: every output as raw, wav, flac or opus; empty: by each name
  bool align = false;       // --align: raw outputs aligned with their inputs as the other formats are
  codec_options codec;      // --bitrate, --complexity, --frame-ms, --vbr / --cvbr / --cbr, --application,
                            // --loss
  progress_mode progress = progress_mode::live;  // --progress MODE: live, lines or json
  std::vector<std::string> paths;                // every argument after the options, in order
};

// The inputs and the outputs of paths taken as pairs, input first, in
// order (an odd last path is left out).
void split_pairs(const std::vector<std::string>& paths, std::vector<std::string>& inputs,
                 std::vector<std::string>& outputs);

// Parses argv (argc entries, the program's name first) by `set`. Result:
// true with `line` filled; false when an option is unknown, lacks its value,
// is given a value it does not take or is not the program's, with
// `error.text` one line naming it ("korvane: unknown option: --frob", "korvane: option
// --raw takes no value", "lintvale: option --to takes raw, wav, flac or
// opus, not mp3", "korvane: option --complexity takes 0 to 10, not 11",
// "korvane: options --vbr and --cbr: give one VBR mode", "korvane: option
// --progress takes live, lines or json, not fancy", "korvane: option --window
// takes a whole number from 1 to 16, not 0", "korvane: option --window needs
// -p"), no line break. Resets getopt's state,
// so it may be called more than once in a process (never from two threads).
[[nodiscard]] bool parse_command_line(int argc, char** argv, const option_set& set, command_line& line, failure& error);

}  // namespace korvane
