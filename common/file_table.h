// The file table: one record, one input image, one output image and one frame
// counter per input/output pair of the command line, indexed from 0 in
// command-line order. The coordinator's worker id of a file is its index.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Leaves new bytes uninitialised: an output image is written before it is
// read, and zeroing hundreds of megabytes of images at start-up would cost
// more than the run's own copies into them.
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

// A whole file in memory. An empty vector is "no image".
using image = std::vector<std::uint8_t, uninitialized_allocator<std::uint8_t>>;

struct fileinfo {
  std::int32_t opened = 0;    // 1 while the file is in progress
  std::int32_t filesize = 0;  // input length in bytes; 0 when the load failed or the file is empty
  std::string name;           // last path component of the input argument, for the display
  std::string output_name;    // last path component of the output argument; created in the working directory
  timeval start_time{};       // first frame taken for encoding; zero = not stamped
  timeval end_time{};         // last frame back; zero = not stamped, nonzero = finished
  float enc_sec = 0;          // seconds credited to encoding
  float dec_sec = 0;          // seconds credited to decoding
  bool failed = false;        // the file failed (no output): its line says so in place of a total
};

struct file_table {
  std::int32_t num_files = 0;           // number of input/output pairs
  std::vector<fileinfo> file_info;      // num_files records
  std::vector<image> fin;               // input images, filesize bytes each
  std::vector<image> fout;              // output images, capacity 1.1 x filesize each
  std::vector<std::int32_t> chunk;      // frames completed = index of the next frame
};

// A cleared table for num_files files (num_files >= 0): no image, nothing stamped.
file_table make_file_table(std::int32_t num_files);

// True once t has been stamped (nonzero).
inline bool is_stamped(const timeval& t) { return t.tv_sec != 0 || t.tv_usec != 0; }

// t in seconds: tv_sec + tv_usec x 1e-6, in double precision.
inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 0.000001;
}

// The current wall-clock time.
timeval now();
