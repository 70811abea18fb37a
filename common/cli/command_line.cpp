/*
 * Turns a program's arguments into a command_line: a table of getopt_long entries is built from
 * the option_set, then each option getopt returns is checked and stored, or refused with a
 * one-line message in error. Codec values go through take_codec_value to the parsers of
 * codec_options, and a refusal takes its wording from codec_values. A check that spans two options
 * waits for the end of the scan or, for the VBR modes, leans on a note of the one given before.
 * What follows the options becomes line.paths, a list split_pairs can sort into inputs and
 * outputs.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <cstring>

#include "base/name_escape.h"
#include "base/whole_number.h"
#include "files/output_format.h"
#include "wire/worker_window.h"

namespace korvane {

namespace {

// The codes getopt_long hands back. Where an option has a letter, its long form returns that same
// letter, so one case serves both spellings.
enum option_code : int {
  pipeline_code = 'p',
  help_code = 'h',
  version_code = 'V',
  quiet_code = 'q',
  json_code = 256,  // long options alone: codes past every letter
  csv_code,
  keep_paths_code,
  raw_code,
  to_code,
  align_code,
  bitrate_code,
  complexity_code,
  frame_ms_code,
  vbr_code,
  cvbr_code,
  cbr_code,
  application_code,
  loss_code,
  progress_code,
  window_code,
  port_base_code,
};

// What each codec option takes, for its refusal.
const struct {
  // Each code that take_codec_value can refuse needs a row: the message is built only when a row
  // matches, so a code missing here would be refused with error left as it was.
  int code;           // the option's
  const char* takes;  // "takes ..., not VALUE"
} codec_values[] = {
    {bitrate_code, "6000 to 510000 bit/s (or 6k to 510k)"},
    {complexity_code, "0 to 10"},
    {frame_ms_code, "2.5, 5, 10, 20, 40 or 60 (milliseconds)"},
    {application_code, "audio, voip or lowdelay"},
    {loss_code, "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295"},
};

// Parses a codec option's value into codec. False when it is not one the
// option takes.
bool take_codec_value(int code, const std::string& value, codec_options& codec) {
  // The parsers write their target only on success, so a refused value leaves codec as it was.
  // parse_loss gets the whole codec because one text sets two fields, the rate and the seed.
  switch (code) {
    case bitrate_code:
      return parse_bitrate(value, codec.bitrate);
    case complexity_code:
      return parse_complexity(value, codec.complexity);
    case frame_ms_code:
      return parse_frame_ms(value, codec.frame_us);
    case application_code:
      return parse_application(value, codec.application);
    case loss_code:
      return parse_loss(value, codec);
    default:
      return false;
  }
}

// W of --window: a whole number from 1 to max_window.
bool parse_window(const std::string& text, int& window) {
  std::int64_t value = 0;
  // Two digits cover the range: 16 passes, 17 is parsed and then fails against max_window, 016 is
  // refused by the parser. 0 is refused because command_line keeps it for a window not given.
  if (!parse_option_number(text, 2, value) || value < 1 || value > max_window) return false;
  window = static_cast<int>(value);
  return true;
}

}  // namespace

// On false, line may already hold the options read before the refusal. The number of paths is not
// checked here: none at all or an odd count still gives true.
bool parse_command_line(int argc, char** argv, const option_set& set, command_line& line, failure& error) {
  line = command_line{};
  const std::string program = set.program;
  std::vector<option> options;
  std::string shorts = "+:";  // stop at the first path; report a missing value as ':'
  // Options the program lacks stay out of the table, so getopt reports them as unknown and they
  // need no check of their own.
  if (set.takes_pipeline) {
    options.push_back({"pipeline", no_argument, nullptr, pipeline_code});
    options.push_back({"window", required_argument, nullptr, window_code});
    options.push_back({"port-base", required_argument, nullptr, port_base_code});
    shorts += 'p';
  }
  options.push_back({"help", no_argument, nullptr, help_code});
  options.push_back({"version", no_argument, nullptr, version_code});
  options.push_back({"quiet", no_argument, nullptr, quiet_code});
  options.push_back({"json", required_argument, nullptr, json_code});
  options.push_back({"csv", required_argument, nullptr, csv_code});
  options.push_back({"keep-paths", no_argument, nullptr, keep_paths_code});
  shorts += "hVq";
  options.push_back({"raw", no_argument, nullptr, raw_code});
  options.push_back({"progress", required_argument, nullptr, progress_code});
  if (set.takes_audio_files) {
    options.push_back({"to", required_argument, nullptr, to_code});
    options.push_back({"align", no_argument, nullptr, align_code});
  }
  options.push_back({"bitrate", required_argument, nullptr, bitrate_code});
  options.push_back({"complexity", required_argument, nullptr, complexity_code});
  options.push_back({"frame-ms", required_argument, nullptr, frame_ms_code});
  options.push_back({"vbr", no_argument, nullptr, vbr_code});
  options.push_back({"cvbr", no_argument, nullptr, cvbr_code});
  options.push_back({"cbr", no_argument, nullptr, cbr_code});
  options.push_back({"application", required_argument, nullptr, application_code});
  options.push_back({"loss", required_argument, nullptr, loss_code});
  std::string vbr_given;  // the VBR option given first, if any
  // getopt_long finds the end of the table by this zero entry. It must stay last, and the search
  // for a known name below has to step over it.
  options.push_back({nullptr, 0, nullptr, 0});

  optind = 0;  // glibc: a full restart of the scan
  opterr = 0;  // the messages are ours
  for (;;) {
    // The argument getopt is about to read, noted before the call because optind may have moved
    // past it and its value afterwards. 0 stands for the restart asked for above, where reading
    // begins at argv[1]. With --bitrate 64k as the first option, previous is 1 and optind is 3
    // after the call.
    const int previous = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr);
    if (code == -1) break;
    // What the user typed: the whole long option (up to any '='), or the
    // short option's letter (it may sit inside a bundle such as -px).
    std::string typed;
    // Needed for messages and the VBR check; --bitrate=64k gives --bitrate. For a short option
    // optopt means something just when getopt reports an error, which is enough: the letters here
    // take no value and raise no message once accepted.
    if (previous < argc && std::strncmp(argv[previous], "--", 2) == 0)
      typed = std::string(argv[previous]).substr(0, std::strcspn(argv[previous], "="));
    else
      typed = std::string("-") + static_cast<char>(optopt);
    switch (code) {
      case pipeline_code:
        line.pipeline = true;
        break;
      // Help and version set a flag and the scan goes on, so a wrong option after --help still
      // makes the call fail.
      case help_code:
        line.help = true;
        break;
      case version_code:
        line.version = true;
        break;
      case quiet_code:
        line.quiet = true;
        break;
      case json_code:
      case csv_code:
        if (*optarg == '\0') {  // an empty name would be no report at all
          error = {0, program + ": option needs a value: " + typed};
          return false;
        }
        (code == json_code ? line.json_path : line.csv_path) = optarg;
        break;
      case keep_paths_code:
        line.keep_paths = true;
        break;
      case raw_code:
        line.raw = true;
        break;
      case to_code: {
        // format is parsed as a check and then dropped; line keeps the text itself.
        output_format format;
        if (!parse_output_format(optarg, format)) {
          error = {0, program + ": option --to takes raw, wav, flac or opus, not " + escaped_name(optarg)};
          return false;
        }
        line.to = optarg;
        break;
      }
      case align_code:
        line.align = true;
        break;
      case bitrate_code:
      case complexity_code:
      case frame_ms_code:
      case application_code:
      case loss_code:
        if (!take_codec_value(code, optarg, line.codec)) {
          for (const auto& v : codec_values)
            if (v.code == code)
              error = {0, program + ": option " + typed + " takes " + v.takes + ", not " + escaped_name(optarg)};
          return false;
        }
        break;
      case vbr_code:
      case cvbr_code:
      case cbr_code: {
        const vbr_mode mode = code == vbr_code ? vbr_mode::vbr : code == cbr_code ? vbr_mode::cbr : vbr_mode::cvbr;
        // Repeating one mode is accepted, two different ones are not: --cbr --cbr passes, --vbr
        // --cbr is refused with both named in the order given.
        if (!vbr_given.empty() && vbr_given != typed) {
          error = {0, program + ": options " + vbr_given + " and " + typed + ": give one VBR mode"};
          return false;
        }
        vbr_given = typed;
        line.codec.vbr = mode;
        break;
      }
      case progress_code: {
        const std::string mode = optarg;
        if (mode == "live") {
          line.progress = progress_mode::live;
        } else if (mode == "lines") {
          line.progress = progress_mode::lines;
        } else if (mode == "json") {
          line.progress = progress_mode::json;
        } else {
          error = {0, program + ": option --progress takes live, lines or json, not " + escaped_name(mode)};
          return false;
        }
        break;
      }
      case window_code:
        if (!parse_window(optarg, line.window)) {
          error = {0, program + ": option --window takes a whole number from 1 to " + std::to_string(max_window) +
                          ", not " + escaped_name(optarg)};
          return false;
        }
        break;
      case port_base_code: {
        // B, B + 10000 + 127 and B + 20000 + 127 all ports, none privileged (port_base.h).
        const std::string value = optarg;
        std::int64_t base = -1;
        // A text that is no number leaves -1, below the port range, so it ends in the refusal
        // unless it is auto.
        if (!parse_option_number(value, 5, base)) base = -1;
        if (value == "auto") {
          line.port_base = 0;
        } else if (base >= min_port_base && base <= max_port_base) {
          line.port_base = static_cast<int>(base);
        } else {
          error = {0, program + ": option --port-base takes auto or a port from " + std::to_string(min_port_base) +
                          " to " + std::to_string(max_port_base) + ", not " + escaped_name(value)};
          return false;
        }
        break;
      }
      case ':':
        error = {0, program + ": option needs a value: " + escaped_name(typed)};
        return false;
      // Reached for getopt's '?'. --raw=1 leaves raw_code in optopt and is told that --raw takes
      // no value. The test for -- keeps out an unknown short option, whose optopt is its letter.
      default:
        // getopt names a known long option given a value it does not take
        // by its code in optopt, an unknown one by 0.
        if (optopt != 0 && typed.compare(0, 2, "--") == 0)
          for (const option& known : options)
            if (known.name != nullptr && known.val == optopt) {
              error = {0, program + ": option --" + known.name + " takes no value"};
              return false;
            }
        error = {0, program + ": unknown option: " + escaped_name(typed)};
        return false;
    }
  }
  // Checked after the scan because -p may come later than --window: --window 4 -p is fine.
  if (line.window > 0 && !line.pipeline) {
    error = {0, program + ": option --window needs -p"};
    return false;
  }
  // getopt leaves optind on the first argument that is no option, past a -- if one ended them.
  for (int i = optind; i < argc; ++i) line.paths.push_back(argv[i]);
  return true;
}

void split_pairs(const std::vector<std::string>& paths, std::vector<std::string>& inputs,
                 std::vector<std::string>& outputs) {
  // Adds to both lists without clearing them. p + 1 < size() holds up for an empty list too, where
  // size() - 1 would wrap round to a huge value. Five paths give two pairs, and the fifth is
  // dropped.
  for (std::size_t p = 0; p + 1 < paths.size(); p += 2) {
    inputs.push_back(paths[p]);
    outputs.push_back(paths[p + 1]);
  }
}

}  // namespace korvane
