#include "thread_start.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace {

// Nothing here may allocate: memory is what ran out.
[[noreturn]] void on_terminate() {
  try {
    if (std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    static const char line[] = "korvane: out of memory\n";
    [[maybe_unused]] const ssize_t told = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(1);
  } catch (...) {
  }
  std::abort();
}

}  // namespace

void size_threads() {
  std::set_terminate(on_terminate);
  mallopt(M_ARENA_MAX, max_malloc_arenas);
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's thread start refuses (EINVAL) the default attributes
  // once they are set: its threads keep the system's stacks.
  return;
#endif
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, thread_stack_bytes) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}
