// Memory that runs out. Where a caller can take the failure, the program
// fails what it must and tells the run's line "PROGRAM: out of memory" once
// (tell_out_of_memory). Where none can (a std::bad_alloc that reaches
// std::terminate, on any thread), the program ends with that line and status
// 1, as every other failure does, instead of an abort and a core file.
#pragma once

#include <cstddef>

namespace korvane {

// From now on such a std::bad_alloc tells the line (unless it is told
// already), calls before_exit when given, and ends the process with status 1
// (_exit: nothing else is flushed or destroyed). A second thread that meets
// one meanwhile waits for that end. before_exit may make only calls that need
// no memory (unlink, close). Any other exception that nothing catches still
// aborts. Of program, the first 64 bytes are kept.
void end_on_out_of_memory(const char* program, void (*before_exit)() = nullptr);

// Writes "PROGRAM: out of memory" and its newline on standard error in one
// write, the first time it is called in the process (here or at the end
// above); later calls write nothing. Needs no memory; any thread may call it.
void tell_out_of_memory();

// Address space held back from a run's start for its end, so that a run that
// ran out of memory (under a limit of its address space, `ulimit -v`) still
// has room to write its report. A mapping that can never be touched: it
// holds address space, never memory.
struct memory_reserve {
  void* at = nullptr;     // the mapping; null when none could be made, or once given back
  std::size_t bytes = 0;  // its length
  memory_reserve() = default;
  memory_reserve(const memory_reserve&) = delete;
  memory_reserve& operator=(const memory_reserve&) = delete;
  ~memory_reserve();
};

// The bytes a run's report needs as it is made, with room to spare: a run of
// files whose command line's arguments take command_line_bytes (the CSV
// repeats the command line on every record, and a text grows by doubling).
std::size_t report_reserve_bytes(int files, std::size_t command_line_bytes);

// Holds bytes back in reserve; where not all of them can be had, as many as
// can, halving down to 64 KiB; below that, nothing.
void hold_back_memory(memory_reserve& reserve, std::size_t bytes);

// Gives the reserve back for what comes next.
void give_back_memory(memory_reserve& reserve);

}  // namespace korvane
