/*
 * Stretches an empty file to its full length and writes music only over the end, then cuts
 * expected frames out of the tail kept in memory.
 */
#include "sparse_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "sample_audio.h"

std::vector<std::uint8_t> make_sparse_input(const std::string& path) {
  const std::vector<std::uint8_t> tail =
      make_sample_audio(static_cast<std::size_t>(past_four_gigabytes - sparse_tail_start), 191);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot make " + path);
  // A short pwrite counts as a failure too.
  const bool made = ftruncate(fd, past_four_gigabytes) == 0 &&
                    pwrite(fd, tail.data(), tail.size(), sparse_tail_start) == static_cast<ssize_t>(tail.size());
  close(fd);
  if (!made) throw std::runtime_error("cannot fill " + path);
  return tail;
}

std::vector<std::uint8_t> tail_frame(const std::vector<std::uint8_t>& tail, std::int32_t k) {
  // The product needs 64 bits, being past 2^32. Frame 372829 gives 11520; frame 372831 gives
  // 34560, which leaves 1081 of the 35641 tail bytes.
  const std::size_t at = static_cast<std::size_t>(static_cast<std::int64_t>(k) * 11520 - sparse_tail_start);
  const std::size_t length = std::min<std::size_t>(11520, tail.size() - at);
  return std::vector<std::uint8_t>(tail.begin() + static_cast<std::ptrdiff_t>(at),
                                   tail.begin() + static_cast<std::ptrdiff_t>(at + length));
}
