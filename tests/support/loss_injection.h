// Test support: the environment that preloads the loss-injection library
// drop_replies (support/drop_replies.cpp) into the codec workers, or
// disorder_datagrams (support/disorder_datagrams.cpp) into korvane and its
// workers. Built into
// each suite: it takes the library's path from the suite's compile definitions.
#pragma once

#include <string>
#include <vector>

// Entries for program_spec::env: every_nth's share of the workers' replies
// is dropped (0: none). An ASan-built worker needs the sanitizer runtime first
// in its library list, so the runtime is preloaded ahead of the library (a
// TSan-built one does not: SANITIZER_RUNTIME_LIB is empty there).
inline std::string preload_entry(const std::string& library) {
  const std::string runtime = SANITIZER_RUNTIME_LIB;
  return "LD_PRELOAD=" + (runtime.empty() ? library : runtime + ":" + library);
}

inline std::vector<std::string> drop_replies_environment(int every_nth) {
  return {preload_entry(DROP_REPLIES_LIB), "DROP_EVERY_NTH_REPLY=" + std::to_string(every_nth)};
}

// Entries for program_spec::env: of every every_nth requests and replies of
// korvane and of each worker, one is lost, one sent twice and one sent late,
// behind a later one (every_nth 3 or more; 0: none).
inline std::vector<std::string> disorder_environment(int every_nth) {
  return {preload_entry(DISORDER_DATAGRAMS_LIB), "DISORDER_EVERY_NTH=" + std::to_string(every_nth)};
}

// Entries for program_spec::env: worker id of program (tessick or mirrel)
// ends itself by SIGKILL as it takes in its count-th request
// (support/kill_at_request.cpp).
inline std::vector<std::string> kill_at_request_environment(const std::string& program, int id, int count) {
  return {preload_entry(KILL_AT_REQUEST_LIB), "KILL_AT_REQUEST_PROGRAM=" + program,
          "KILL_AT_REQUEST_ID=" + std::to_string(id), "KILL_AT_REQUEST_COUNT=" + std::to_string(count)};
}
