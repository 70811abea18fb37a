// Test support, preloaded (LD_PRELOAD) into korvane or lintvale: memory that
// runs out for a moment at a chosen point. The allocations through operator
// new are counted over all threads from 0; the one FAIL_ALLOCATION_AT names
// throws std::bad_alloc, once, and every other is the system's. With
// FAIL_ALLOCATION_COUNT_FILE set, the count reached is written there at the
// exit, for a test to choose its points from. The workers it is passed on
// to are left alone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long> allocations{0};  // operator new calls so far, over every thread
long fail_at = -1;                 // the one to fail; -1: none
bool counted = false;              // this is korvane or lintvale

__attribute__((constructor)) void read_settings() {
  const char* name = program_invocation_short_name;
  counted = std::strcmp(name, "korvane") == 0 || std::strcmp(name, "lintvale") == 0;
  const char* at = std::getenv("FAIL_ALLOCATION_AT");
  if (counted && at && *at) fail_at = std::atol(at);
}

__attribute__((destructor)) void write_count() {
  const char* path = std::getenv("FAIL_ALLOCATION_COUNT_FILE");
  if (!counted || !path || !*path) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%ld\n", allocations.load());
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
  close(fd);
}

void* allocate(std::size_t bytes) {
  if (counted && allocations.fetch_add(1) == fail_at) throw std::bad_alloc();
  void* at = std::malloc(bytes != 0 ? bytes : 1);
  if (!at) throw std::bad_alloc();
  return at;
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void operator delete(void* at) noexcept { std::free(at); }
void operator delete[](void* at) noexcept { std::free(at); }
void operator delete(void* at, std::size_t) noexcept { std::free(at); }
void operator delete[](void* at, std::size_t) noexcept { std::free(at); }
