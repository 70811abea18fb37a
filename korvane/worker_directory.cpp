/*
 * Probes the installed location for both workers and falls back to korvane's own directory when
 * either cannot be executed.
 */
#include "worker_directory.h"

#include <unistd.h>

namespace korvane {

std::string worker_directory(const std::string& korvane_directory) {
  // /usr/bin gives /usr/lib/korvane, as the messages that name a worker show it.
  const std::string bin = "/bin";
  // The strict size test keeps the subtraction from wrapping; a bare "/bin" takes the relative
  // form, "/bin/../lib/korvane".
  const bool in_bin = korvane_directory.size() > bin.size() &&
                      korvane_directory.compare(korvane_directory.size() - bin.size(), bin.size(), bin) == 0;
  const std::string installed =
      in_bin ? korvane_directory.substr(0, korvane_directory.size() - bin.size()) + "/lib/korvane"
             : korvane_directory + "/" + private_worker_directory;
  for (const char* program : {"/tessick", "/mirrel"})
    if (access((installed + program).c_str(), X_OK) != 0) return korvane_directory;
  return installed;
}

}  // namespace korvane
