// Memory that runs out where no caller can take the failure (a std::bad_alloc
// that reaches std::terminate, on any thread) ends the program with one plain
// line and status 1, as every other failure does, instead of an abort and a
// core file.
#pragma once

namespace korvane {

// From now on such a std::bad_alloc writes "PROGRAM: out of memory" on
// standard error, calls before_exit when given, and ends the process with
// status 1 (_exit: nothing else is flushed or destroyed). before_exit may make
// only calls that need no memory (unlink, close). Any other exception that
// nothing catches still aborts. program must stay valid for the process's life.
void end_on_out_of_memory(const char* program, void (*before_exit)() = nullptr);

}  // namespace korvane
