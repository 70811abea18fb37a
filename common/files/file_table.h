// The file table: the names and the size of each input/output pair of the
// command line, indexed from 0 in command-line order. The programs read and
// write the files in pieces (file_stream.h). The coordinator's worker id of a
// file is its index. How far each file has come is not here: that is its
// figures (file_figures.h).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// Leaves new bytes uninitialised: a ring or a piece is written before it is
// read, and zeroing a megabyte per file at start-up would cost more than the
// run's own copies into them.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  uninitialized_allocator() = default;
  template <typename U>
  uninitialized_allocator(const uninitialized_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Bytes of a file in memory: a ring of its frames, or a piece of it.
using byte_buffer = std::vector<std::uint8_t, uninitialized_allocator<std::uint8_t>>;

struct file_table {
  std::int32_t num_files = 0;             // number of input/output pairs
  std::vector<std::string> names;         // per file: last path component of its input argument, for the
                                          // display and for messages, control characters
                                          // escaped (name_escape.h)
  std::vector<std::string> output_names;  // per file: last path component of its output argument, the file
                                          // created in the working directory
  std::vector<std::int64_t> sizes;        // per file: input length in bytes; 0 when the load failed or the
                                          // file is empty
};

// A cleared table for num_files files (num_files >= 0): no names, sizes 0.
file_table make_file_table(std::int32_t num_files);

}  // namespace korvane
