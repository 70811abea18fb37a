#include "files/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

// The longest name the directory dir ("" for the working one) takes.
std::size_t longest_name_in(const std::string& dir) {
  const long longest = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// 16 hex digits of name (64-bit FNV-1a): the same name, the same digits.
std::string name_hash(const std::string& name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  static const char hex[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int n = 15; n >= 0; --n, h >>= 4) text[static_cast<std::size_t>(n)] = hex[h & 15];
  return text;
}

// A name no other run picks: the process, the clock and a count. In the
// directory of final_name, hidden, and short enough for that directory.
std::string temp_name_for(const std::string& final_name, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const unsigned long long mix = (static_cast<unsigned long long>(getpid()) << 32) ^
                                 static_cast<unsigned long long>(t.tv_nsec) ^
                                 (static_cast<unsigned long long>(counter.fetch_add(1)) << 20) ^ attempt;
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char suffix[7];
  unsigned long long v = mix * 0x9E3779B97F4A7C15ull;
  for (int n = 0; n < 6; ++n) {
    suffix[n] = digits[(v >> 58) % 36];
    v = v * 6364136223846793005ull + 1442695040888963407ull;
  }
  suffix[6] = '\0';
  const auto slash = final_name.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : final_name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_name : final_name.substr(slash + 1);
  // "." + base + "." + 6 characters: 8 more than the name itself.
  const bool fits = base.size() + 8 <= longest_name_in(dir);
  return dir + "." + (fits ? base : name_hash(base)) + "." + suffix;
}

// "it grew from A to B bytes during the run", or "it shrank ...".
std::string size_change(std::int64_t before, std::int64_t after) {
  return std::string(after > before ? "it grew" : "it shrank") + " from " + std::to_string(before) + " to " +
         std::to_string(after) + " bytes during the run";
}

// errno, as the system says it.
failure system_failure() { return {errno, std::strerror(errno)}; }

// Sets why to what and says false, for a failed call's return.
bool fail(failure& why, failure what) {
  why = std::move(what);
  return false;
}

// Links followed before a path counts as a loop, as the system counts them.
constexpr int max_link_hops = 40;

}  // namespace

std::int64_t max_stream_input_bytes(std::int32_t frame_bytes) {
  return static_cast<std::int64_t>(INT32_MAX) * frame_bytes;
}

bool open_input(const std::string& path, std::int32_t frame_bytes, input_file& input, failure& why) {
  input = input_file();
  // Without waiting: a FIFO must not hold the run up in its open.
  fd_holder fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // A FIFO without a writer, or a device without its unit, says ENXIO.
    why = errno == ENXIO ? failure{0, "not a regular file"} : system_failure();
    return false;
  }
  struct stat st {};
  if (fstat(fd.fd, &st) != 0) return fail(why, system_failure());
  if (S_ISDIR(st.st_mode)) return fail(why, {EISDIR, std::strerror(EISDIR)});
  if (!S_ISREG(st.st_mode)) return fail(why, {0, "not a regular file"});
  if (st.st_size == 0) return fail(why, {0, "the file is empty"});
  const std::int64_t longest = max_stream_input_bytes(frame_bytes);
  if (st.st_size > longest)
    return fail(
        why, {EFBIG, "longer than " + std::to_string(INT32_MAX) + " frames (" + std::to_string(longest) + " bytes)"});
  const int flags = fcntl(fd.fd, F_GETFL);
  if (flags < 0 || fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(why, system_failure());
  // Read front to back: the system may read ahead generously.
  posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  input.path = path;
  input.fd = std::move(fd);
  input.size = st.st_size;
  input.identity = file_identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool read_piece(const input_file& input, std::int64_t position, std::uint8_t* dest, std::size_t length, failure& why) {
  while (length > 0) {
    const ssize_t got = pread(input.fd.fd, dest, length, position);
    if (got < 0) {
      if (errno == EINTR) continue;
      why = {errno, std::strerror(errno)};
      return false;
    }
    if (got == 0) {
      if (input_unchanged(input, why)) why = {0, "it ended early during the run"};
      return false;
    }
    dest += got;
    position += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool input_unchanged(const input_file& input, failure& why) {
  struct stat st {};
  if (fstat(input.fd.fd, &st) != 0) {
    why = {errno, std::string("cannot look at it: ") + std::strerror(errno)};
    return false;
  }
  if (st.st_nlink == 0) {
    // Gone from its directory: moved over by another file (an editor's
    // save, mv), or removed.
    struct stat now {};
    const bool replaced = !input.path.empty() && stat(input.path.c_str(), &now) == 0;
    why = {0, replaced ? "it was replaced during the run" : "it was removed during the run"};
    return false;
  }
  if (st.st_size != input.size) {
    why = {0, size_change(input.size, st.st_size)};
    return false;
  }
  return true;
}

bool input_unchanged_at(const std::string& path, const file_identity& opened, failure& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return fail(why, {0, "it was removed during the run"});
    return fail(why, {errno, std::string("cannot look at it: ") + std::strerror(errno)});
  }
  if (st.st_dev != opened.device || st.st_ino != opened.inode) return fail(why, {0, "it was replaced during the run"});
  if (st.st_size != opened.size) return fail(why, {0, size_change(opened.size, st.st_size)});
  if (st.st_mtim.tv_sec != opened.modified.tv_sec || st.st_mtim.tv_nsec != opened.modified.tv_nsec)
    return fail(why, {0, "it was changed during the run"});
  return true;
}

bool link_target(const std::string& path, std::string& target, failure& why) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == max_link_hops) return fail(why, {ELOOP, std::strerror(ELOOP)});
    std::string next(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = readlink(at.c_str(), next.data(), next.size());
    if (n < 0) return fail(why, system_failure());
    // A result that fills the room: the link changed under us.
    if (static_cast<std::size_t>(n) >= next.size()) return fail(why, {ENAMETOOLONG, std::strerror(ENAMETOOLONG)});
    next.resize(static_cast<std::size_t>(n));
    const std::size_t slash = at.rfind('/');
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  target = at;
  return true;
}

output_file& output_file::operator=(output_file&& other) {
  if (this != &other) {
    discard_output(*this);
    fd = std::move(other.fd);
    final_name = std::move(other.final_name);
    temp_name = std::move(other.temp_name);
    other.temp_name.clear();
  }
  return *this;
}

output_file::~output_file() { discard_output(*this); }

bool create_output(const std::string& final_name, output_file& output, failure& why) {
  discard_output(output);
  output.final_name = final_name;
  if (final_name.empty()) return fail(why, {EINVAL, "no file name after the last '/'"});
  if (final_name.back() == '/') return fail(why, {EINVAL, std::strerror(EINVAL)});
  // Through a link, as cp and a shell's > write: the rename replaces the
  // file it leads to, beside which the temporary file is made, and the
  // link stays a link.
  std::string target;
  if (!link_target(final_name, target, why)) return false;
  if (target.empty() || target.back() == '/') return fail(why, {EINVAL, std::strerror(EINVAL)});
  output.final_name = target;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(why, {EISDIR, std::strerror(EISDIR)});
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(target, attempt);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      output.fd = fd_holder(fd);
      // Moved, not copied: nothing may fail between the file's making and
      // the name that removes it.
      output.temp_name = std::move(name);
      // The output a user made 0600 stays 0600 once it is replaced.
      if (exists && fchmod(fd, st.st_mode & 0777) != 0) {
        why = system_failure();
        discard_output(output);
        return false;
      }
      return true;
    }
    if (errno != EEXIST) return fail(why, system_failure());
  }
  return fail(why, {EEXIST, std::strerror(EEXIST)});
}

bool write_piece(output_file& output, const std::uint8_t* data, std::size_t length, failure& why) {
  while (length > 0) {
    const ssize_t put = write(output.fd.fd, data, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(why, system_failure());
    }
    if (put == 0) return fail(why, {EIO, std::strerror(EIO)});
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

bool commit_output(output_file& output, failure& why) {
  // A full disk may show only when the file is closed.
  const int fd = output.fd.fd;
  output.fd.fd = -1;
  if (close(fd) != 0 || rename(output.temp_name.c_str(), output.final_name.c_str()) != 0) {
    why = system_failure();
    discard_output(output);
    return false;
  }
  output.temp_name.clear();
  return true;
}

void discard_output(output_file& output) {
  const int why = errno;
  output.fd = fd_holder();
  if (!output.temp_name.empty()) unlink(output.temp_name.c_str());
  output.temp_name.clear();
  errno = why;
}

}  // namespace korvane
