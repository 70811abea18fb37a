// A fuzz target's invariant: when it breaks, its text and line go to standard
// error and the process aborts, so that libFuzzer keeps the input as a crash.
// Unlike assert, it holds in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_REQUIRE(condition) ((condition) ? static_cast<void>(0) : fuzz_broken(#condition, __FILE__, __LINE__))
