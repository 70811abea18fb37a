/*
 * Raises the process's soft descriptor limit, recognises failure lines caused by that limit, and
 * words the summary for them. The limits and the error text from the raise are meant to be kept,
 * since the summary line is built from both.
 */
#include "process/open_files_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

std::string limit_text(std::uint64_t limit) {
  return limit == static_cast<std::uint64_t>(RLIM_INFINITY) ? "unlimited" : std::to_string(limit);
}

}  // namespace

bool raise_open_files_limit(open_files_limit& limit, failure& why) {
  rlimit now{};
  if (getrlimit(RLIMIT_NOFILE, &now) != 0) {
    why = {errno, std::strerror(errno)};
    return false;
  }
  // Stored before the raise is tried, so that a failed setrlimit leaves the limits still in force
  // here.
  limit.soft = now.rlim_cur;
  limit.hard = now.rlim_max;
  if (now.rlim_cur == now.rlim_max) return true;
  const rlimit raised{now.rlim_max, now.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    why = {errno, std::strerror(errno)};
    return false;
  }
  limit.soft = now.rlim_max;
  return true;
}

bool tells_of_open_files_limit(const std::string& line) {
  // Compared in place: no memory is needed, also once it has run out.
  const char* words = std::strerror(EMFILE);
  const std::size_t length = std::strlen(words);
  // The size test comes first because the subtractions are unsigned and would wrap on a shorter
  // line.
  return line.size() >= length + 2 && line.compare(line.size() - length - 2, 2, ": ") == 0 &&
         line.compare(line.size() - length, length, words) == 0;
}

std::string open_files_limit_line(const std::string& program, int files, const open_files_limit& limit,
                                  const std::string& not_raised) {
  const std::string failed = program + ": " + std::to_string(files) + (files == 1 ? " file" : " files") +
                             " failed at the limit of " + limit_text(limit.soft) + " open files";
  // A non-empty reason means soft may still be below hard, so both figures are told.
  if (!not_raised.empty())
    return failed + ": it could not be raised to the hard limit of " + limit_text(limit.hard) + " (" + not_raised + ")";
  return failed + ", the hard one (ulimit -Hn)";
}

}  // namespace korvane
