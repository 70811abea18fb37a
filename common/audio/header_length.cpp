/*
 * Finds the length that the header of an open WAV or AIFF file declares. read_header_length reads
 * up to the first 4 MiB into memory, tells the container by its ids, and walks the chunks until
 * one settles the matter: data for WAV, which needs the block align of an earlier fmt chunk, or
 * COMM for AIFF. Where neither is reached, the defaults of header_length stand.
 */
#include "audio/header_length.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

// How far the chunks are followed, as the format check does.
constexpr std::size_t scan_bytes = 4u << 20;

std::uint32_t u16_le(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t u32_le(const std::uint8_t* p) { return u16_le(p) | u16_le(p + 2) << 16; }
std::uint32_t u16_be(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t u32_be(const std::uint8_t* p) { return u16_be(p) << 16 | u16_be(p + 2); }

}  // namespace

header_length read_header_length(int fd, std::int64_t size) {
  header_length result;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(size, scan_bytes)));
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop as the file's end does, and the bytes already read are still
    // parsed.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < 12) return result;
  const std::uint8_t* h = head.data();
  const bool wav = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
  const bool aiff =
      std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
  if (!wav && !aiff) return result;
  std::uint32_t block_align = 0;
  for (std::size_t at = 12; at + 8 <= got;) {
    const std::uint8_t* chunk = h + at;
    const std::uint64_t length = wav ? u32_le(chunk + 4) : u32_be(chunk + 4);
    if (wav && std::memcmp(chunk, "fmt ", 4) == 0 && at + 8 + 14 <= got) block_align = u16_le(chunk + 8 + 12);
    if (wav && std::memcmp(chunk, "data", 4) == 0) {
      if (block_align == 0) return result;
      const std::int64_t after = size - static_cast<std::int64_t>(at + 8);
      // 0xFFFFFFFF is a streaming writer's "to the end", which libsndfile reads so.
      if (length == 0 && after >= block_align) {
        // A file of 1047 bytes with its data chunk at 36 has 1003 bytes after that chunk's header;
        // with a block align of 4, data_size_at is 40 and data_bytes 1000.
        result.wav_without_length = true;
        result.data_size_at = static_cast<std::int64_t>(at + 4);
        result.data_bytes = after / block_align * block_align;
      } else if (length != 0xFFFFFFFFu) {
        result.declared_frames = static_cast<std::int64_t>(length / block_align);
      }
      return result;
    }
    if (aiff && std::memcmp(chunk, "COMM", 4) == 0) {
      if (at + 8 + 6 <= got) result.declared_frames = u32_be(chunk + 8 + 2);
      return result;
    }
    // An odd body has a pad byte after it: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + length + (length & 1);
  }
  return result;
}

}  // namespace korvane
