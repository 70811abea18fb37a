// Preloaded into the benchmark's runs: when korvane or lintvale exits, it
// appends its own resource use (its workers not included) to the file named
// by BENCH_RUSAGE_FILE: "name user_seconds system_seconds max_rss_kb".
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((destructor)) void report_rusage() {
  const char* name = program_invocation_short_name;
  if (std::strcmp(name, "korvane") != 0 && std::strcmp(name, "lintvale") != 0) return;
  const char* path = std::getenv("BENCH_RUSAGE_FILE");
  if (!path || !*path) return;
  rusage self{};
  if (getrusage(RUSAGE_SELF, &self) != 0) return;
  std::FILE* f = std::fopen(path, "a");
  if (!f) return;
  std::fprintf(f, "%s %.6f %.6f %ld\n", name,
               static_cast<double>(self.ru_utime.tv_sec) + static_cast<double>(self.ru_utime.tv_usec) * 1e-6,
               static_cast<double>(self.ru_stime.tv_sec) + static_cast<double>(self.ru_stime.tv_usec) * 1e-6,
               self.ru_maxrss);
  std::fclose(f);
}

}  // namespace
