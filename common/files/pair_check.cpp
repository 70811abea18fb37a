/*
 * Finds the pairs whose output would land on an input or on an earlier output, and words their
 * refusals. check_pairs first looks up every path, then judges the pairs in order against those
 * results. Two paths count as one file by name, by resolved landing place, or by device and inode:
 * the landing place also covers files not made yet, the inode also covers hard links.
 * moved_output_line needs the refusals, so it runs after check_pairs.
 */
#include "files/pair_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/name_escape.h"
#include "files/file_store.h"
#include "files/file_stream.h"
#include "files/output_format.h"

namespace korvane {

namespace {

// The file at path as the system knows it; nothing when it does not exist
// (or cannot be looked at: then the open that follows tells why).
std::optional<struct stat> look_at(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link yields the device and inode of the file it leads to.
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool same_destination(const std::string& path, const std::string& other) {
  if (other == path) return true;
  const std::string landing = where_written(path);
  // An empty landing means unknown, so two paths that both fail to resolve must not compare equal
  // here.
  if (!landing.empty() && where_written(other) == landing) return true;
  const std::optional<struct stat> file = look_at(path), there = look_at(other);
  return file && there && same_file(*file, *there);
}

std::string where_written(const std::string& path) {
  std::string at;
  failure why;
  if (!link_target(path, at, why)) return std::string();
  const std::size_t slash = at.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
  // Only the directory is resolved, because realpath fails on a last component that does not exist
  // yet. It allocates the result with malloc, hence the free deleter.
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.c_str(), nullptr), &std::free);
  if (!real) return std::string();
  return std::string(real.get()) + "/" + at.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::vector<std::string> check_pairs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                     const pair_check_options& options) {
  const auto created_at = [&options](const std::string& output) { return output_name_of(output, options.keep_paths); };
  const std::size_t count = inputs.size();
  std::vector<std::string> refusals(count);
  std::vector<std::optional<struct stat>> input_files(count), output_files(count);
  std::vector<std::string> names(count), landings(count);
  for (std::size_t p = 0; p < count; ++p) {
    input_files[p] = look_at(inputs[p]);
    names[p] = created_at(outputs[p]);
    // An empty name leaves its landing empty and its file unset, so no later pair can match it.
    if (names[p].empty()) continue;
    output_files[p] = look_at(names[p]);
    landings[p] = where_written(names[p]);
  }
  // Two outputs are one file by their names, by where their links lead, or
  // by device and inode (a hard link).
  const auto one_file = [&](std::size_t p, std::size_t q) {
    return names[q] == names[p] || (!landings[p].empty() && landings[q] == landings[p]) ||
           (output_files[p] && output_files[q] && same_file(*output_files[p], *output_files[q]));
  };
  for (std::size_t p = 0; p < count; ++p) {
    const std::optional<struct stat>& in = input_files[p];
    // An input that does not exist passes here.
    if (in && !S_ISREG(in->st_mode) && !S_ISDIR(in->st_mode)) {
      refusals[p] = input_failure_line(inputs[p], "not a regular file");
      continue;
    }
    const std::string unwritten = options.format_given ? std::string() : unwritten_audio_extension(outputs[p]);
    if (!unwritten.empty()) {
      refusals[p] = output_failure_line(outputs[p], unwritten +
                                                        " is not a format written here (.wav, .flac, .opus, "
                                                        ".ogg or raw PCM; --to raw writes raw PCM under any name)");
      continue;
    }
    const std::string& name = names[p];
    if (name.empty()) continue;  // the write names that failure itself
    // An earlier pair counts even if it was itself refused. With three outputs named a.wav, the
    // first may run and the other two are both refused against the first.
    for (std::size_t q = 0; q < p && refusals[p].empty(); ++q)
      if (one_file(p, q))
        refusals[p] = output_failure_line(outputs[p], "it would overwrite the output " + escaped_name(outputs[q]));
    if (!refusals[p].empty()) continue;
    const std::optional<struct stat>& out = output_files[p];
    // An output that does not exist yet cannot be one of the inputs.
    if (!out) continue;
    if (S_ISDIR(out->st_mode)) continue;  // the write says "Is a directory"
    if (!S_ISREG(out->st_mode)) {
      refusals[p] = output_failure_line(outputs[p], "not a regular file");
      continue;
    }
    // Runs over all pairs, not just the earlier ones: an output may not replace its own input, nor
    // one that a later pair has still to read.
    for (std::size_t q = 0; q < count && refusals[p].empty(); ++q)
      if (input_files[q] && same_file(*out, *input_files[q]))
        refusals[p] = output_failure_line(outputs[p], "it would overwrite the input " + escaped_name(inputs[q]));
  }
  return refusals;
}

std::string moved_output_line(const std::string& program, const std::vector<std::string>& outputs,
                              const std::vector<std::string>& refusals, const pair_check_options& options) {
  if (options.keep_paths) return std::string();
  bool looked = false;  // whether here has been looked up (once an output names a directory)
  std::string here;     // the working directory, real; empty when it cannot be told
  for (std::size_t p = 0; p < outputs.size() && p < refusals.size(); ++p) {
    const std::string& output = outputs[p];
    const std::size_t slash = output.rfind('/');
    // Skips refused pairs, bare names, and arguments ending in '/', which hold no file name.
    if (!refusals[p].empty() || slash == std::string::npos || slash + 1 == output.size()) continue;
    if (!looked) {
      looked = true;
      const std::unique_ptr<char, decltype(&std::free)> real(realpath(".", nullptr), &std::free);
      if (real) here = real.get();
    }
    const std::unique_ptr<char, decltype(&std::free)> named(
        realpath(slash == 0 ? "/" : output.substr(0, slash).c_str(), nullptr), &std::free);
    // A directory that cannot be resolved still gets the line. For "out/take1.wav" the slash is at
    // 3, so "out" is resolved and "take1.wav" is the name shown.
    if (named && !here.empty() && here == named.get()) continue;
    return program + ": " + escaped_name(output) + " is written as ./" + escaped_name(output.substr(slash + 1)) +
           " (outputs go to the working directory; --keep-paths writes them where named)";
  }
  return std::string();
}

}  // namespace korvane
