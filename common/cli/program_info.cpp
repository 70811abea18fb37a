/*
 * Holds the programs' help as fixed text blocks and joins them on request; nothing here prints.
 * help_text picks the blocks by program name and sets their order, and the blocks carry the line
 * breaks their neighbours rely on. The figures in them are typed in, not taken from the constants
 * the parsers check against, so a changed range or default has to be changed here as well. The
 * version comes from the build, which stops with an error when it is not defined.
 */
#include "cli/program_info.h"

namespace korvane {

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION: the build defines the project's version"
#endif

namespace {

// Follows the usage line directly, so unlike files_about and display_about it does not open with
// an empty line. With 128 pairs i runs from 0 to 127, so the default ports reach 50127 for
// encoders and 60127 for decoders.
const char* const korvane_about =
    "Passes each input through one Opus encode-and-decode pass (by default 64000\n"
    "bit/s, 60 ms frames) and writes the decoded audio out, every file at once: one\n"
    "encoder worker (tessick) and one decoder worker (mirrel) per file, fed over UDP\n"
    "on 127.0.0.1 (by default ports 40000, 50000 + i, 60000 + i; --port-base).\n"
    "At most 128 pairs a run.\n";

// Takes the place of korvane_about in the other program's help. The default bitrate and frame
// duration stand in both and again in codec_options_text, so the three must agree.
const char* const lintvale_about =
    "The sequential baseline: passes each input through one Opus encode-and-decode\n"
    "pass (by default 64000 bit/s, 60 ms frames) in this one process, one file after\n"
    "another, and writes the decoded audio out. Its time figures add up over the\n"
    "run, so its last line sums up the whole job.\n";

// Shown for both programs, so a sentence here has to be true of either one.
const char* const files_about =
    "\n"
    "Inputs are audio files, known by their content: WAV (16/24/32-bit, float), RF64,\n"
    "AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3, decoded with libsndfile. An input of\n"
    "another format it knows (MP4, M4A, AAC, AC-3, DTS, Matroska, WMA, WavPack, MIDI,\n"
    "text, images, archives ...), or whose WAV, AIFF or FLAC header is broken, is\n"
    "refused with one line naming it; any other input is headerless PCM (16-bit\n"
    "signed little-endian, two interleaved channels, 48000 samples per second), as\n"
    "is every input with --raw. Mono and stereo are coded as they are at 8, 12, 16,\n"
    "24 and 48 kHz; any other rate is resampled to 48 kHz (libsoxr) and back. More\n"
    "than two channels are refused.\n"
    "\n"
    "Each output's format is told by its name: .wav (16-bit WAV), .flac (16-bit\n"
    "FLAC), .opus or .ogg (Ogg Opus of the encoder's own packets), any other name\n"
    "headerless PCM, but for the names of audio formats not written (.mp3, .m4a,\n"
    ".aac, .aiff, ...), which are refused; --to gives one format for all, whatever\n"
    "the names (--to raw: headerless PCM under any name). PCM outputs are at the\n"
    "input's rate and channels and have exactly its duration. WAV, FLAC and Ogg Opus\n"
    "outputs line up with their inputs (a sample at n of the input is at n of the\n"
    "output: the encoder's lookahead is dropped, the tail flushed); a raw output\n"
    "keeps the bytes of old, the lookahead late, unless --align. Outputs are written\n"
    "in the working directory under the last component of each output path (out/b.raw\n"
    "writes ./b.raw, as a line on standard error says), unless --keep-paths.\n";

// Has to come before the option blocks: the text of --pipeline builds on E, D and T, and that of
// --progress speaks of the display above.
const char* const display_about =
    "\n"
    "While it runs, one line per file shows a bar, the share done, the encode (E) and\n"
    "decode (D) seconds and, once the file is done, its total (T); a run summary\n"
    "follows the last block. Failure lines go to standard error.\n";

// Added for korvane alone. The port range leaves room for the last decoder: 45408 + 20000 + 127 is
// 65535, the highest port there is. The auto bases lie 128 apart, one run's worth of files, and
// 45376 is the last that fits, since 45504 would be past 45408.
const char* const korvane_pipeline_option =
    "  -p, --pipeline     a file's next frame goes to its encoder while its decoder\n"
    "                     still works on the one before; in --pipeline a file's\n"
    "                     encode and decode overlap: E is the time its encoder had\n"
    "                     at least one of its frames, D the same for its decoder,\n"
    "                     T its elapsed time, so E and D are each at most T and\n"
    "                     together at least T\n"
    "      --window W     with -p: up to W frames of a file at its encoder and W at\n"
    "                     its decoder at once, W from 1 to 16 (1: one at each;\n"
    "                     otherwise korvane chooses)\n"
    "      --port-base B  its ports: itself on B, file i's encoder on B + 10000 + i,\n"
    "                     its decoder on B + 20000 + i, B from 1024 to 45408\n"
    "                     (default 40000); auto: the first of 40000, 40128, ...\n"
    "                     45376 that no other run holds, so korvanes may run side\n"
    "                     by side (the report's port_base says which)\n";

// The formats named under --raw are ones files_about says are known by their content, so the two
// lists have to be kept in step.
const char* const file_options =
    "      --raw          take every input as raw PCM, also one that starts like a\n"
    "                     WAV, AIFF, FLAC, Ogg or MP3 file (decoded otherwise) or\n"
    "                     like a file refused\n"
    "      --to FORMAT    write every output as FORMAT: raw, wav, flac or opus\n"
    "                     (otherwise each by its name's extension)\n"
    "      --align        raw outputs too line up with their inputs, as WAV, FLAC\n"
    "                     and Ogg Opus outputs always do\n";

// The ranges repeat those in the command line's codec_values, so that the help and a refusal say
// the same. The two lookaheads match encoder_lookahead: at 48 kHz 120 samples are 2.5 ms and 312
// are 6.5 ms.
const char* const codec_options_text =
    "      --bitrate BPS  the encoder's target in bit/s, 6000 to 510000, or in\n"
    "                     kbit/s with a k: 6k to 510k (default 64000)\n"
    "      --complexity N the encoder's complexity, 0 (fastest) to 10 (default 9)\n"
    "      --frame-ms MS  the frame's duration: 2.5, 5, 10, 20, 40 or 60 (default 60)\n"
    "      --vbr          unconstrained variable bitrate\n"
    "      --cvbr         constrained variable bitrate (the default)\n"
    "      --cbr          constant bitrate: every packet of one size\n"
    "      --application APP\n"
    "                     audio (the default), voip or lowdelay (restricted low\n"
    "                     delay: 2.5 ms of lookahead instead of 6.5 ms)\n"
    "      --loss PERCENT[:SEED]\n"
    "                     lose PERCENT of the packets (0 to 100) on their way to\n"
    "                     the decoder, which conceals them; which ones is drawn\n"
    "                     from SEED (default 0) and the frame's number alone, the\n"
    "                     same in both programs and in every run\n";

// Descriptions start after 21 characters in all the option blocks. An option that fills or passes
// that width, such as --progress MODE with exactly 21, has a line of its own and its description
// starts on the next.
const char* const common_options =
    "  -q, --quiet        no display and no summary: only failure lines\n"
    "      --json FILE    write the run's report to FILE as JSON\n"
    "      --csv FILE     write the run's report to FILE as CSV, one line per file\n"
    "      --progress MODE\n"
    "                     how the run's progress is shown: live (the default: the\n"
    "                     display above, drawn over itself on a terminal), lines\n"
    "                     (each file's line once as it ends, then the last block,\n"
    "                     for logs) or json (one JSON object a line on standard\n"
    "                     error every 0.5 s, the last one with \"progress\": \"end\")\n"
    "      --keep-paths   write each output at its path as given (out/b.raw writes\n"
    "                     out/b.raw), not in the working directory\n";

// The last line is a remark on the options as a whole, which is why this block is joined after the
// others.
const char* const closing_options =
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the program's version and that of libopus, and exit\n"
    "Numbers are plain decimal, without a leading zero (--complexity 010 is refused).\n";

}  // namespace

// The macro has to expand to a C string, since it is returned as it stands.
const char* program_version() { return KORVANE_VERSION; }

std::string usage_line(const std::string& program) {
  return "Usage: " + program + " input1 output1 input2 output2 ... \n";
}

std::string help_text(const std::string& program) {
  // Any name but korvane gets the lintvale text, though the usage line shows the name as passed.
  const bool coordinator = program == "korvane";
  std::string text = "Usage: " + program + " [options] input1 output1 [input2 output2 ...]\n";
  text += coordinator ? korvane_about : lintvale_about;
  text += files_about;
  text += display_about;
  text += "\nOptions (before the paths; -- ends them):\n";
  // The parser offers these options by takes_pipeline, while the choice here goes by name, so the
  // two must agree for a program.
  if (coordinator) text += korvane_pipeline_option;
  text += common_options;
  text += file_options;
  text += codec_options_text;
  text += closing_options;
  // The shared sentence stops in mid-line without punctuation; each ending supplies its own, and
  // lintvale's adds a failed codec call to status 1.
  text += "\nExit status: 0 when every file was written; 1 when a file failed";
  text += coordinator ? ";\n2 for a wrong command line; 128 + N when stopped by signal N.\n"
                      : " or a\ncodec call failed; 2 for a wrong command line.\n";
  return text;
}

std::string version_text(const std::string& program, const std::string& libopus) {
  // The library's version arrives as a finished string, so this code needs no call into libopus.
  return program + " " + program_version() + "\n" + libopus + "\n";
}

}  // namespace korvane
