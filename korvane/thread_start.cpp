#include "thread_start.h"

#include <malloc.h>
#include <pthread.h>

namespace korvane {

void size_threads() {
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

}  // namespace korvane
