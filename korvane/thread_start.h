// Making the coordinator's threads where memory is short. Each thread costs
// address space: its stack (the stack limit, 8 MiB by default, whatever the
// thread needs) and, once it allocates, a malloc arena of its own (64 MiB
// reserved each, up to eight per processor). Under a memory limit
// (`ulimit -v`) that, not the audio, is what runs out; so the threads get
// stacks of their real size and share a few arenas, and a thread that still
// cannot be made is told to the caller instead of ending the process.
#pragma once

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/failure.h"

namespace korvane {

// Bytes of stack each thread started from now on gets.
constexpr std::size_t thread_stack_bytes = 512 * 1024;
// Malloc arenas the process may have, however many threads allocate.
constexpr int max_malloc_arenas = 1;

// Sets the stack size of every later thread and the arena bound, once, before
// the first thread. Where the system refuses either, threads are made as the
// system makes them.
void size_threads();

// Starts thread as std::thread(body). Result: true once started; false when
// the system cannot make one more thread, with why telling its reason
// ("Resource temporarily unavailable", or "Cannot allocate memory" when not
// even the thread's own record could be had; an empty text where not even
// the reason's could). Never throws.
template <typename body_type>
[[nodiscard]] bool start_thread(std::thread& thread, body_type&& body, failure& why) {
  int code = 0;
  try {
    thread = std::thread(std::forward<body_type>(body));
    return true;
  } catch (const std::system_error& error) {
    code = error.code().value();
  } catch (const std::bad_alloc&) {
    code = ENOMEM;
  }
  why.code = code;
  try {
    why.text = std::strerror(code);
  } catch (const std::bad_alloc&) {
    why.text.clear();
  }
  return false;
}

}  // namespace korvane
