#include "process/out_of_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace korvane {

namespace {

constexpr std::size_t max_program_bytes = 64;

// Written by end_on_out_of_memory before any thread that could read them is
// made; read by whichever thread tells the line or ends the process.
char line[max_program_bytes + sizeof ": out of memory\n"] = "out of memory\n";
std::size_t line_bytes = sizeof "out of memory\n" - 1;
void (*last_step)() = nullptr;

std::atomic<bool> told{false};    // the line is written (or being written): by the first teller
std::atomic<bool> ending{false};  // a thread is ending the process: by the first to reach on_terminate

// Nothing here may allocate: memory is what ran out.
[[noreturn]] void on_terminate() {
  try {
    if (std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    // One thread ends the process; another that meets memory's end at the
    // same moment waits for it, and writes nothing.
    if (ending.exchange(true))
      for (;;) pause();
    tell_out_of_memory();
    if (last_step) last_step();
    _exit(1);
  } catch (...) {}
  std::abort();
}

}  // namespace

void end_on_out_of_memory(const char* program, void (*before_exit)()) {
  static const char tail[] = ": out of memory\n";
  const std::size_t length = std::min(std::strlen(program), max_program_bytes);
  std::memcpy(line, program, length);
  std::memcpy(line + length, tail, sizeof tail);
  line_bytes = length + sizeof tail - 1;
  last_step = before_exit;
  std::set_terminate(on_terminate);
}

void tell_out_of_memory() {
  if (told.exchange(true)) return;
  // One write of the whole line: nothing of another thread's lands inside it.
  const char* at = line;
  std::size_t left = line_bytes;
  while (left > 0) {
    const ssize_t put = write(STDERR_FILENO, at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += put;
    left -= static_cast<std::size_t>(put);
  }
}

memory_reserve::~memory_reserve() { give_back_memory(*this); }

std::size_t report_reserve_bytes(int files, std::size_t command_line_bytes) {
  const std::size_t record_bytes = 512 + command_line_bytes;
  return (256 << 10) + 3 * static_cast<std::size_t>(files > 0 ? files : 0) * record_bytes;
}

void hold_back_memory(memory_reserve& reserve, std::size_t bytes) {
  give_back_memory(reserve);
  for (; bytes >= (64 << 10); bytes /= 2) {
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) continue;
    reserve.at = at;
    reserve.bytes = bytes;
    return;
  }
}

void give_back_memory(memory_reserve& reserve) {
  if (reserve.at) munmap(reserve.at, reserve.bytes);
  reserve.at = nullptr;
  reserve.bytes = 0;
}

}  // namespace korvane
