#include "file_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "name_escape.h"

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_holder = std::unique_ptr<std::FILE, file_closer>;

// Images are filled front to back, a whole file or one frame at a time:
// huge pages spare a page fault per 4 KiB. Only advice; ignored where refused.
void advise_huge_pages(image& buffer) {
  constexpr std::uintptr_t huge = 2 << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + buffer.size()) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Opens path with flags (and O_CLOEXEC) without blocking: a FIFO or a
// device must not hold the run up in its open. Anything but a regular file
// is refused with EISDIR for a directory and not_regular_file_error
// otherwise. Null on failure, errno telling why.
file_holder open_regular(const std::string& path, int flags, const char* mode) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A FIFO without a reader (or a device without its unit) refuses a
    // non-blocking open for writing this way.
    if (errno == ENXIO) errno = not_regular_file_error;
    return nullptr;
  }
  struct stat st {};
  int why = 0;
  if (fstat(fd, &st) != 0)
    why = errno;
  else if (S_ISDIR(st.st_mode))
    why = EISDIR;
  else if (!S_ISREG(st.st_mode))
    why = not_regular_file_error;
  // Blocking again from here on: the usual behaviour for a regular file.
  if (why == 0) {
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) why = errno;
  }
  file_holder f(why == 0 ? fdopen(fd, mode) : nullptr);
  if (!f) {
    if (why == 0) why = errno;
    close(fd);
    errno = why;
  }
  return f;
}

// The text for an errno a load or save leaves, ours included.
const char* error_text(int error) {
  return error == not_regular_file_error ? "not a regular file" : std::strerror(error);
}

}  // namespace

std::int32_t load_file(const std::string& filename, image& output) {
  output.clear();
  output.shrink_to_fit();
  file_holder f = open_regular(filename, O_RDONLY, "r");
  if (!f) return 0;
  // fseeko/ftello: a plain long could not tell sizes past 2^31 apart on every host.
  if (fseeko(f.get(), 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(f.get());
  if (size < 0) return 0;
  if (size > max_input_size) {
    errno = EFBIG;
    return 0;
  }
  if (size == 0) {
    errno = 0;
    return 0;
  }
  if (fseeko(f.get(), 0, SEEK_SET) != 0) return 0;
  image data;
  try {
    data.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return 0;
  }
  advise_huge_pages(data);
  errno = 0;
  const std::size_t got = std::fread(data.data(), 1, data.size(), f.get());
  if (got != data.size()) {
    if (errno == 0) errno = EIO;  // the file shrank under us
    return 0;
  }
  output = std::move(data);
  return static_cast<std::int32_t>(size);
}

std::int32_t create_output_buffer(std::int32_t buffer_size, image& buffer) {
  if (buffer_size <= 0) return 0;
  const auto capacity = static_cast<std::int64_t>(static_cast<double>(buffer_size) * 1.1);
  if (capacity > INT32_MAX) return 0;
  try {
    buffer.resize(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    image().swap(buffer);
    errno = ENOMEM;
    return 0;
  }
  advise_huge_pages(buffer);
  return static_cast<std::int32_t>(capacity);
}

std::int32_t save_buffer(const std::string& filename, const image& buffer, std::int32_t buffer_size) {
  if (buffer_size < 0 || static_cast<std::size_t>(buffer_size) > buffer.size()) {
    errno = EINVAL;
    return 0;
  }
  file_holder f = open_regular(filename, O_WRONLY | O_CREAT | O_TRUNC, "w");
  if (!f) return 0;
  if (buffer_size == 0) return 0;
  errno = 0;
  const std::size_t put = std::fwrite(buffer.data(), 1, static_cast<std::size_t>(buffer_size), f.get());
  if (put != static_cast<std::size_t>(buffer_size)) {
    if (errno == 0) errno = EIO;
    return 0;
  }
  // A full disk may show only when the buffered tail is flushed on close.
  if (std::fclose(f.release()) != 0) return 0;
  return buffer_size;
}

std::string basename(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* save_failure_reason(const std::string& output_name) {
  if (output_name.empty()) return "no file name after the last '/'";
  return error_text(errno);
}

const char* load_failure_reason(int load_error) {
  if (load_error == 0) return "the file is empty";
  return error_text(load_error);
}

void name_file_entry(file_table& table, int i, const std::string& input, const std::string& output) {
  table.names[i] = escaped_name(basename(input));
  table.output_names[i] = basename(output);
}
