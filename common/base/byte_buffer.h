// Bytes of a file in memory, left uninitialised as they are made: a ring of
// its frames, or a piece of it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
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

}  // namespace korvane
