/*
 * Builds the command-line texts of two programs from shared and separate pieces and returns them
 * without printing. help_text joins the pieces in the order a reader sees them, and one comparison
 * of the program's name picks the parts that differ: the description, the pipeline option and the
 * exit statuses. The constant pieces carry their own line breaks, so each must end its last line
 * for the next to start on a new one. The version comes from a macro that the build must define,
 * or compilation stops.
 */
#include "program_info.h"

namespace korvane {

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION: the build defines the project's version"
#endif

namespace {

// These figures are plain text that is not computed from the codec settings or the ports, so a
// change there needs one here.
const char* const korvane_about =
    "Passes each input through one Opus encode-and-decode pass (64000 bit/s, 60 ms\n"
    "frames) and writes the decoded audio out, every file at once: one encoder\n"
    "worker (tessick) and one decoder worker (mirrel) per file, fed over UDP on\n"
    "127.0.0.1 (ports 40000, 50000 + i, 60000 + i). At most 128 pairs a run.\n";

const char* const lintvale_about =
    "The sequential baseline: passes each input through one Opus encode-and-decode\n"
    "pass (64000 bit/s, 60 ms frames) in this one process, one file after another,\n"
    "and writes the decoded audio out. Its time figures add up over the run, so its\n"
    "last line sums up the whole job.\n";

// The leading newline makes the blank line after either description.
const char* const common_about =
    "\n"
    "Inputs and outputs are headerless PCM: 16-bit signed little-endian samples,\n"
    "two interleaved channels, 48000 samples per second. Each output has exactly its\n"
    "input's length. Outputs are written in the working directory under the last\n"
    "component of each output path (out/b.raw writes ./b.raw), unless --keep-paths.\n"
    "\n"
    "While it runs, one line per file shows a bar, the share done, the encode (E) and\n"
    "decode (D) seconds and, once the file is done, its total (T); a run summary\n"
    "follows the last block. Failure lines go to standard error.\n";

// With encoder round trips of 2 s and decoder ones of 3 s, T lies between 3 s (full overlap) and 5
// s (none).
const char* const korvane_pipeline_option =
    "  -p, --pipeline     a file's next frame goes to its encoder while its decoder\n"
    "                     still works on the one before; in --pipeline a file's\n"
    "                     encode and decode overlap: E is the sum of its encoder's\n"
    "                     round trips, D of its decoder's, T its elapsed time, so E\n"
    "                     and D are each at most T and together at least T\n";

const char* const common_options =
    "  -q, --quiet        no display and no summary: only failure lines\n"
    "      --json FILE    write the run's report to FILE as JSON\n"
    "      --csv FILE     write the run's report to FILE as CSV, one line per file\n"
    "      --keep-paths   write each output at its path as given (out/b.raw writes\n"
    "                     out/b.raw), not in the working directory\n"
    "      --raw          take every input as raw PCM, also one that starts like a\n"
    "                     WAV, AIFF, FLAC, Ogg or MP3 file (refused otherwise)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the program's version and that of libopus, and exit\n";

}  // namespace

const char* program_version() { return KORVANE_VERSION; }

std::string usage_line(const std::string& program) {
  return "Usage: " + program + " input1 output1 input2 output2 ... \n";
}

std::string help_text(const std::string& program) {
  // Any name but korvane gets the sequential program's text.
  const bool coordinator = program == "korvane";
  std::string text = "Usage: " + program + " [options] input1 output1 [input2 output2 ...]\n";
  text += coordinator ? korvane_about : lintvale_about;
  text += common_about;
  text += "\nOptions (before the paths; -- ends them):\n";
  if (coordinator) text += korvane_pipeline_option;
  text += common_options;
  // Stops in mid-sentence, since the two programs go on differently from here.
  text += "\nExit status: 0 when every file was written; 1 when a file failed";
  text += coordinator ? ";\n2 for a wrong command line; 128 + N when stopped by signal N.\n"
                      : " or a\ncodec call failed; 2 for a wrong command line.\n";
  return text;
}

// The caller supplies the libopus text, so nothing here calls the library.
std::string version_text(const std::string& program, const std::string& libopus) {
  return program + " " + program_version() + "\n" + libopus + "\n";
}

}  // namespace korvane
