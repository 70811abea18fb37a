// Test support: the environment that preloads the loss-injection library
// drop_replies (support/drop_replies.cpp) into the codec workers. Built into
// each suite: it takes the library's path from the suite's compile definitions.
#pragma once

#include <string>
#include <vector>

// Entries for program_spec::env: every_nth's share of the workers' replies
// is dropped (0: none). An ASan-built worker needs the sanitizer runtime first
// in its library list, so the runtime is preloaded ahead of the library (a
// TSan-built one does not: SANITIZER_RUNTIME_LIB is empty there).
inline std::vector<std::string> drop_replies_environment(int every_nth) {
  std::string preload = DROP_REPLIES_LIB;
  const std::string runtime = SANITIZER_RUNTIME_LIB;
  if (!runtime.empty()) preload = runtime + ":" + preload;
  return {"LD_PRELOAD=" + preload, "DROP_EVERY_NTH_REPLY=" + std::to_string(every_nth)};
}
