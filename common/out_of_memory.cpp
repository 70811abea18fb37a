/*
 * Installs a terminate handler that tells a std::bad_alloc from other endings and exits or aborts
 * accordingly.
 */
#include "out_of_memory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace korvane {

namespace {

const char* program_name = "";
void (*last_step)() = nullptr;

// Nothing here may allocate: memory is what ran out.
[[noreturn]] void on_terminate() {
  // Rethrowing is how the handler learns the exception's type; with no current exception it falls
  // through to abort.
  try {
    if (std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    static const char tail[] = ": out of memory\n";
    [[maybe_unused]] ssize_t told = write(STDERR_FILENO, program_name, std::strlen(program_name));
    told = write(STDERR_FILENO, tail, sizeof tail - 1);
    if (last_step) last_step();
    _exit(1);
  } catch (...) {}
  std::abort();
}

}  // namespace

void end_on_out_of_memory(const char* program, void (*before_exit)()) {
  program_name = program;
  last_step = before_exit;
  // Installed last, so the handler finds both pointers already set.
  std::set_terminate(on_terminate);
}

}  // namespace korvane
