// The command line's options and paths, as both programs parse them.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvane;

namespace {

// What one parse came to, copied out so that it outlives the argument strings. The table rows fill
// it by position, so the order of the fields matters; raw stands last with a default so that rows
// which do not use it can leave it out.
struct parsed {
  bool ok;                         // accepted
  bool pipeline;                   // -p seen
  std::vector<std::string> paths;  // what was left as paths
  std::string error;               // the refusal's line
  bool raw = false;                // --raw seen
};

// Runs parse_command_line on args as main would get them, with the program's name put in front.
// args is taken by value because argv needs writable characters.
parsed parse(const option_set& set, std::vector<std::string> args) {
  // The name goes in before any pointer is taken: an insertion moves the strings, and pointers
  // into them would no longer hold.
  args.insert(args.begin(), set.program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // argv ends in a null pointer as it does for main, and the count passed below is that of args,
  // which leaves the null out.
  argv.push_back(nullptr);
  command_line line;
  parsed out;
  failure error;
  out.ok = parse_command_line(static_cast<int>(args.size()), argv.data(), set, line, error);
  out.error = error.text;
  out.pipeline = line.pipeline;
  out.paths = line.paths;
  out.raw = line.raw;
  return out;
}

// Options are read up to the first path or a double dash, and what follows is kept as it stands,
// even if it looks like an option: a -p b --x gives four paths and no pipeline.
TEST(parse_command_line, options_come_first_and_double_dash_ends_them) {
  const option_set korvane{"korvane", true};
  const struct {
    const char* what;
    std::vector<std::string> args;
    parsed expected;
  } cases[] = {
      {"paths alone", {"a", "b"}, {true, false, {"a", "b"}, ""}},
      {"nothing at all", {}, {true, false, {}, ""}},
      {"short option", {"-p", "a", "b"}, {true, true, {"a", "b"}, ""}},
      {"long option", {"--pipeline", "a", "b"}, {true, true, {"a", "b"}, ""}},
      {"a unique prefix of a long option", {"--pipe", "a", "b"}, {true, true, {"a", "b"}, ""}},
      {"options end at the first path", {"a", "-p", "b", "--x"}, {true, false, {"a", "-p", "b", "--x"}, ""}},
      {"-- ends them", {"-p", "--", "-a", "b"}, {true, true, {"-a", "b"}, ""}},
      {"a lone - is a path", {"-", "b"}, {true, false, {"-", "b"}, ""}},
      {"unknown long option", {"--frob", "a", "b"}, {false, false, {}, "korvane: unknown option: --frob"}},
      {"unknown long option with a value", {"--frob=3", "a"}, {false, false, {}, "korvane: unknown option: --frob"}},
      {"unknown short option", {"-x", "a", "b"}, {false, false, {}, "korvane: unknown option: -x"}},
      {"unknown letter in a bundle", {"-px", "a", "b"}, {false, true, {}, "korvane: unknown option: -x"}},
      {"a path given as ./-x", {"./-x", "b"}, {true, false, {"./-x", "b"}, ""}},
      {"--raw", {"--raw", "-p", "a", "b"}, {true, true, {"a", "b"}, "", true}},
      {"--raw given a value", {"--raw=1", "a", "b"}, {false, false, {}, "korvane: option --raw takes no value"}},
      {"--pipeline given a value",
       {"--pipeline=1", "a"},
       {false, false, {}, "korvane: option --pipeline takes no value"}},
      {"a prefix given a value, named in full",
       {"--pipe=", "a"},
       {false, false, {}, "korvane: option --pipeline takes no value"}},
      {"--keep-paths given a value",
       {"--keep-paths=x", "a"},
       {false, false, {}, "korvane: option --keep-paths takes no value"}},
      {"--quiet given a value after another option",
       {"-p", "--quiet=yes", "a"},
       {false, true, {}, "korvane: option --quiet takes no value"}},
      {"a name with control characters, escaped",
       {"--\x1b]2;x\a", "a"},
       {false, false, {}, "korvane: unknown option: --\\x1b]2;x\\a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const parsed got = parse(korvane, c.args);
    EXPECT_EQ(got.ok, c.expected.ok);
    // The text is compared on accepted lines too, where it must be empty. A refusal names the
    // option in full even when a prefix was typed, so --pipe= is told as --pipeline, and control
    // characters come out as escapes: the byte 0x1b is shown as the four characters \x1b.
    EXPECT_EQ(got.error, c.expected.error);
    // Flags and paths are compared for accepted lines alone; what a refused line leaves in them is
    // not looked at, so those columns of its row decide nothing.
    if (got.ok) {
      EXPECT_EQ(got.pipeline, c.expected.pipeline);
      EXPECT_EQ(got.raw, c.expected.raw);
      EXPECT_EQ(got.paths, c.expected.paths);
    }
  }
}

// The depth is checked as text as well as by range: 08 and 4x are refused though they begin with
// digits. --window may stand before --pipeline, so whether -p is missing can be told only after
// all the options are read.
TEST(parse_command_line, window_takes_a_depth_from_1_to_16_and_only_with_pipeline) {
  const option_set korvane{"korvane", true};
  // The refused value is appended to this text, so for an empty value the line ends right after
  // "not " with its space.
  const std::string range = "korvane: option --window takes a whole number from 1 to 16, not ";
  const struct {
    std::vector<std::string> args;
    int window;         // the depth taken; 0: refused, or not given
    std::string error;  // the refusal's line
  } cases[] = {
      {{"-p", "a", "b"}, 0, ""},
      {{"-p", "--window", "1", "a", "b"}, 1, ""},
      {{"--window=16", "--pipeline", "a", "b"}, 16, ""},
      {{"-p", "--window", "8", "a", "b"}, 8, ""},
      {{"-p", "--window", "0", "a"}, 0, range + "0"},
      {{"-p", "--window", "17", "a"}, 0, range + "17"},
      {{"-p", "--window", "08", "a"}, 0, range + "08"},
      {{"-p", "--window", "4x", "a"}, 0, range + "4x"},
      {{"-p", "--window", "", "a"}, 0, range},
      {{"-p", "--window", "99999999999", "a"}, 0, range + "99999999999"},
      {{"-p", "--window"}, 0, "korvane: option needs a value: --window"},
      {{"--window", "4", "a", "b"}, 0, "korvane: option --window needs -p"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The table is const and argv needs writable characters, so each row is run on a copy.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "korvane");
    std::string joined;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
      joined += arg + " ";
    }
    SCOPED_TRACE(joined);
    argv.push_back(nullptr);
    command_line line;
    failure error;
    const bool ok = parse_command_line(static_cast<int>(args.size()), argv.data(), korvane, line, error);
    // A row with an empty error is one that must be accepted; there is no separate column for it.
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error.text, c.error);
    // A window of 0 on an accepted line means that none was given, as in the first row; for
    // refused rows the 0 is only a filler and is not compared.
    if (ok) {
      EXPECT_EQ(line.window, c.window);
    }
  }
  // A program without the pipeline does not know --window at all, so it must not answer that -p is
  // needed.
  EXPECT_EQ(parse(option_set{"lintvale", false}, {"--window", "4", "a", "b"}).error,
            "lintvale: unknown option: --window");
}

// One rule for every numeric option of both programs: a value with a
// leading zero is refused with the option's own line ("PROGRAM: option OPT
// takes ..., not VALUE"), the value without it taken; "0" alone is zero.
TEST(parse_command_line, no_numeric_option_takes_a_leading_zero) {
  // Each row is run twice, with plain and with padded, so that the refusal is shown to come from
  // the zero alone. The values are in the units the parser stores: 60 ms is 60000 microseconds,
  // 64k is 64000 bit/s, and a loss of 2.05 percent is 20500 per million.
  const struct {
    const char* option;
    const char* plain;   // taken
    long long value;     // what plain sets
    const char* padded;  // refused
    const char* takes;   // the refusal's "takes ..."
    bool korvane_only;   // an option of korvane alone
  } cases[] = {
      {"--bitrate", "64000", 64000, "0064000", "6000 to 510000 bit/s (or 6k to 510k)", false},
      {"--bitrate", "64k", 64000, "064k", "6000 to 510000 bit/s (or 6k to 510k)", false},
      {"--complexity", "10", 10, "010", "0 to 10", false},
      {"--complexity", "0", 0, "00", "0 to 10", false},
      {"--frame-ms", "60", 60000, "060", "2.5, 5, 10, 20, 40 or 60 (milliseconds)", false},
      {"--frame-ms", "5", 5000, "05", "2.5, 5, 10, 20, 40 or 60 (milliseconds)", false},
      {"--loss", "10", 100000, "010", "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295",
       false},
      {"--loss", "0.5", 5000, "00.5", "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295",
       false},
      {"--loss", "10:7", 100000, "10:07", "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295",
       false},
      {"--loss", "2.05:0", 20500, "2.05:00",
       "PERCENT[:SEED], PERCENT 0 to 100 (at most 4 decimals), SEED 0 to 4294967295", false},
      {"--window", "1", 1, "01", "a whole number from 1 to 16", true},
      {"--port-base", "40000", 40000, "040000", "auto or a port from 1024 to 45408", true},
  };
  // The number each option sets (--loss: its share per million).
  const auto value_of = [](const std::string& option, const command_line& line) {
    if (option == "--bitrate") return static_cast<long long>(line.codec.bitrate);
    if (option == "--complexity") return static_cast<long long>(line.codec.complexity);
    if (option == "--frame-ms") return static_cast<long long>(line.codec.frame_us);
    if (option == "--window") return static_cast<long long>(line.window);
    if (option == "--port-base") return static_cast<long long>(line.port_base);
    // What is left is taken to be --loss, so a row for a new option needs its own branch above or
    // it would be compared with the loss share. The seed in 10:7 is not part of the number
    // compared.
    return static_cast<long long>(line.codec.loss_ppm);
  };
  for (const option_set& set : {option_set{"korvane", true, true}, option_set{"lintvale", false, true}}) {
    for (const auto& c : cases) {
      if (c.korvane_only && !set.takes_pipeline) continue;
      for (const bool padded : {false, true}) {
        const std::string value = padded ? c.padded : c.plain;
        std::vector<std::string> args = {set.program, "-p", c.option, value, "a", "b"};
        // -p is in the list because --window is refused without it. A program that does not take
        // the pipeline would refuse -p itself, so it is removed again; it stands at index 1, after
        // the program's name.
        if (!set.takes_pipeline) args.erase(args.begin() + 1);
        SCOPED_TRACE(std::string(set.program) + " " + c.option + " " + value);
        // The pointers are taken only after the erase, which moves the strings behind it.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        command_line line;
        failure error;
        const bool ok = parse_command_line(static_cast<int>(args.size()), argv.data(), set, line, error);
        EXPECT_EQ(ok, !padded);
        if (ok) {
          EXPECT_EQ(value_of(c.option, line), c.value);
        } else {
          // The refusal quotes the value whole, even when only its seed has the zero: 10:07 is
          // told as 10:07, not as 07.
          EXPECT_EQ(error.text,
                    std::string(set.program) + ": option " + c.option + " takes " + c.takes + ", not " + value);
        }
      }
    }
  }
}

// An option the program does not have must look the same as one that no program has, so that the
// message does not offer something it cannot do.
TEST(parse_command_line, an_option_of_another_program_is_unknown) {
  const parsed got = parse(option_set{"lintvale", false}, {"-p", "a", "b"});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "lintvale: unknown option: -p");
  const parsed again = parse(option_set{"lintvale", false}, {"a", "b"});  // state reset between calls
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.paths, (std::vector<std::string>{"a", "b"}));
  const parsed raw = parse(option_set{"lintvale", false}, {"--raw", "a", "b"});  // both programs take it
  EXPECT_TRUE(raw.ok && raw.raw);
  // Being unknown comes before the check for a value: --pipeline=1 is told as unknown, without its
  // value, while --raw=1, an option this program has, is told to take no value.
  EXPECT_EQ(parse(option_set{"lintvale", false}, {"--pipeline=1", "a", "b"}).error,
            "lintvale: unknown option: --pipeline");
  EXPECT_EQ(parse(option_set{"lintvale", false}, {"--raw=1", "a", "b"}).error, "lintvale: option --raw takes no value");
}

// --to and --align are the options of a program that takes audio files
// (lintvale): a word --to does not know is refused with the four it does;
// a program without them calls them unknown.
TEST(parse_command_line, to_and_align_belong_to_the_programs_that_take_audio_files) {
  // The third member set to true is what lets --to and --align in; the two checks at the end leave
  // it out and get both options refused as unknown.
  const option_set lintvale{"lintvale", false, true};
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string to;
    bool align;
    std::string error;
  } cases[] = {
      {{"--to", "wav", "a", "b"}, true, "wav", false, ""},
      {{"--to=opus", "--align", "a", "b"}, true, "opus", true, ""},
      {{"--to", "mp3", "a", "b"}, false, "", false, "lintvale: option --to takes raw, wav, flac or opus, not mp3"},
      {{"--to"}, false, "", false, "lintvale: option needs a value: --to"},
      {{"--align=1", "a", "b"}, false, "", false, "lintvale: option --align takes no value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "lintvale");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    command_line line;
    failure error;
    EXPECT_EQ(parse_command_line(static_cast<int>(args.size()), argv.data(), lintvale, line, error), c.ok) << c.args[0];
    // The fields are compared on refused lines as well, so a word that is refused, such as mp3,
    // must not be left in line.to.
    EXPECT_EQ(line.to, c.to) << c.args[0];
    EXPECT_EQ(line.align, c.align) << c.args[0];
    EXPECT_EQ(error.text, c.error) << c.args[0];
  }
  EXPECT_EQ(parse(option_set{"korvane", true}, {"--to", "wav", "a", "b"}).error, "korvane: unknown option: --to");
  EXPECT_EQ(parse(option_set{"korvane", true}, {"--align", "a", "b"}).error, "korvane: unknown option: --align");
}

}  // namespace
