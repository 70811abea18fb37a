// The checks a run makes on its input/output pairs before anything runs, so
// that no output destroys a file the run reads or another output: each pair
// that fails one is refused (it runs no frame and writes nothing), the
// others go on. Nothing here prints; each refusal is one line for the caller
// to show. The report files are checked beside the report (report_files.h).
#pragma once

#include <string>
#include <vector>

namespace korvane {

// How the programs were asked to take their pairs.
struct pair_check_options {
  bool keep_paths = false;    // --keep-paths: each output is created at its argument as given
  bool format_given = false;  // --to: every output's format is the option's, whatever its name
};

// For each pair (inputs[p], outputs[p]; the same count), the line that
// refuses it, or the empty text when it may run. A pair is refused when
//  - its input exists and is neither a regular file nor a directory (a FIFO
//    would hold the run up; a directory is left to the load, which names it):
//    "cannot read input IN: not a regular file";
//  - without format_given, its output's name ends in the extension of an
//    audio format that is not written (output_format.h,
//    unwritten_audio_extension), which would otherwise be raw PCM under that
//    name: "cannot write output OUT: .mp3 is not a format written here
//    (.wav, .flac, .opus, .ogg or raw PCM; --to raw writes raw PCM under any
//    name)";
//  - its output, created under the last component of its argument in the
//    working directory (with keep_paths: at its argument as given), is the same file as an earlier pair's output: the
//    same name, the same place once symbolic links are followed (also to a
//    file not made yet), or the same device and inode (a hard link):
//    "cannot write output OUT: it would overwrite the output EARLIER";
//  - that file exists and is neither a regular file nor a directory (which
//    the write names): "cannot write output OUT: not a regular file";
//  - that file is one of the run's inputs (same device and inode, so also
//    through a link): "cannot write output OUT: it would overwrite the input IN".
// IN, OUT and EARLIER are the arguments as given, control characters escaped
// (name_escape.h).
std::vector<std::string> check_pairs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                     const pair_check_options& options = pair_check_options{});

// The line that tells where an output argument that names a directory is
// written, so that `out/take1.wav` written as `./take1.wav` is not a
// surprise: for the first such output among the pairs not refused
// (refusals as check_pairs gives them, the same count as outputs), "PROGRAM:
// out/take1.wav is written as ./take1.wav (outputs go to the working
// directory; --keep-paths writes them where named)", names escaped. The
// empty text with keep_paths, or when every output's directory is the
// working directory (none given, "./", or that directory by another path).
std::string moved_output_line(const std::string& program, const std::vector<std::string>& outputs,
                              const std::vector<std::string>& refusals, const pair_check_options& options);

// Where a write to path lands: every symbolic link on the way followed
// (link_target, file_stream.h), also one to a file not made yet, and the
// directory made absolute and real. Empty when that cannot be told (a loop
// of links, a directory that is not there): the write then says what is
// wrong.
std::string where_written(const std::string& path);

// Whether a write to path lands on the file other names: the same text,
// the same place once links are followed (where_written), or the same
// device and inode (a hard link).
bool same_destination(const std::string& path, const std::string& other);

}  // namespace korvane
