// The limit on open files (RLIMIT_NOFILE) a run works under. A shell's soft
// limit (1024, or less) would hold a run of many files below what the
// system allows it: both programs raise it to the hard limit at start, and
// tell the limit when files fail on it all the same.
#pragma once

#include <cstdint>
#include <string>

#include "base/failure.h"

namespace korvane {

struct open_files_limit {
  std::uint64_t soft = 0;  // the most descriptors the process may hold open now
  std::uint64_t hard = 0;  // the most an unprivileged process may raise soft to
};

// Raises the process's soft limit on open files to its hard one (the
// processes it starts inherit it), and tells both in limit. False, with why
// ("Operation not permitted"), when the limits cannot be read or the soft one
// cannot be raised; limit then holds what the process runs under.
[[nodiscard]] bool raise_open_files_limit(open_files_limit& limit, failure& why);

// Whether a failure line tells of a file that failed for want of a file
// descriptor: it ends in the system's words for EMFILE. Needs no memory.
bool tells_of_open_files_limit(const std::string& line);

// The line that tells why files failed on the limit, for program ("korvane")
// after files (1 or more) did: "korvane: 3 files failed at the limit of 64
// open files, the hard one (ulimit -Hn)", or, when the raise failed
// (not_raised: why.text of the raise; empty when it did not fail),
// "korvane: 3 files failed at the limit of 64 open files: it could not be
// raised to the hard limit of 4096 (Operation not permitted)".
std::string open_files_limit_line(const std::string& program, int files, const open_files_limit& limit,
                                  const std::string& not_raised);

}  // namespace korvane
