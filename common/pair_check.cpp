#include "pair_check.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>

#include "file_store.h"
#include "name_escape.h"

namespace {

// The file at path as the system knows it; nothing when it does not exist
// (or cannot be looked at: then the open that follows tells why).
std::optional<struct stat> look_at(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::vector<std::string> check_pairs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  const std::size_t count = inputs.size();
  std::vector<std::string> refusals(count);
  std::vector<std::optional<struct stat>> input_files(count);
  for (std::size_t p = 0; p < count; ++p) input_files[p] = look_at(inputs[p]);
  for (std::size_t p = 0; p < count; ++p) {
    const std::optional<struct stat>& in = input_files[p];
    if (in && !S_ISREG(in->st_mode) && !S_ISDIR(in->st_mode)) {
      refusals[p] = "cannot read input " + escaped_name(inputs[p]) + ": not a regular file";
      continue;
    }
    const std::string name = basename(outputs[p]);
    if (name.empty()) continue;  // the write names that failure itself
    const std::string refused_output = "cannot write output " + escaped_name(outputs[p]) + ": ";
    for (std::size_t q = 0; q < p && refusals[p].empty(); ++q)
      if (basename(outputs[q]) == name)
        refusals[p] = refused_output + "it would overwrite the output " + escaped_name(outputs[q]);
    if (!refusals[p].empty()) continue;
    const std::optional<struct stat> out = look_at(name);
    if (!out) continue;
    if (S_ISDIR(out->st_mode)) continue;  // the write says "Is a directory"
    if (!S_ISREG(out->st_mode)) {
      refusals[p] = refused_output + "not a regular file";
      continue;
    }
    for (std::size_t q = 0; q < count && refusals[p].empty(); ++q)
      if (input_files[q] && same_file(*out, *input_files[q]))
        refusals[p] = refused_output + "it would overwrite the input " + escaped_name(inputs[q]);
  }
  return refusals;
}
