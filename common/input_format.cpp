#include "input_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

// Reads of the header's fields, each inside size (the caller checks).
std::uint32_t u16_le(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t u32_le(const std::uint8_t* p) { return u16_le(p) | u16_le(p + 2) << 16; }
std::uint32_t u16_be(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t u24_be(const std::uint8_t* p) { return u16_be(p) << 8 | p[2]; }
std::uint32_t u32_be(const std::uint8_t* p) { return u16_be(p) << 16 | u16_be(p + 2); }

bool is(const std::uint8_t* p, const char* magic) { return std::memcmp(p, magic, std::strlen(magic)) == 0; }

bool printable_id(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// Walks the chunks of a RIFF or IFF body from byte at, each id printable,
// to the chunk named wanted. Result: the position of its body with at least
// body_bytes of it in head, or 0 when the walk meets a broken chunk or
// leaves head first.
std::size_t find_chunk(const std::uint8_t* head, std::size_t size, std::size_t at, const char* wanted,
                       std::size_t body_bytes, bool big_endian) {
  while (at + 8 <= size) {
    const std::uint8_t* chunk = head + at;
    if (!printable_id(chunk)) return 0;
    const std::uint64_t length = big_endian ? u32_be(chunk + 4) : u32_le(chunk + 4);
    if (is(chunk, wanted)) return length >= body_bytes && at + 8 + body_bytes <= size ? at + 8 : 0;
    at += 8 + length + (length & 1);
  }
  return 0;
}

bool is_wav(const std::uint8_t* head, std::size_t size) {
  const std::size_t fmt = find_chunk(head, size, 12, "fmt ", 16, false);
  if (fmt == 0) return false;
  const std::uint8_t* f = head + fmt;
  return u16_le(f) != 0 && u16_le(f + 2) >= 1 && u32_le(f + 4) >= 1 && u16_le(f + 12) >= 1 && u16_le(f + 14) >= 1;
}

bool is_aiff(const std::uint8_t* head, std::size_t size, bool compressed) {
  const std::size_t comm = find_chunk(head, size, 12, "COMM", compressed ? 22 : 18, true);
  if (comm == 0) return false;
  const std::uint8_t* c = head + comm;
  const std::uint32_t channels = u16_be(c), bits = u16_be(c + 6), exponent = u16_be(c + 8);
  // The rate as sign, 15-bit exponent (bias 16383) and a mantissa whose top bit is set.
  const bool rate_ok = exponent >= 16383 && exponent <= 16383 + 31 && (c[10] & 0x80) != 0;
  return channels >= 1 && channels < 0x8000 && bits >= 1 && bits < 0x8000 && rate_ok;
}

bool is_flac(const std::uint8_t* head, std::size_t size) {
  if (size < 8 + 34) return false;
  if ((head[4] & 0x7F) != 0 || u24_be(head + 5) != 34) return false;
  const std::uint8_t* info = head + 8;
  const std::uint32_t min_block = u16_be(info), max_block = u16_be(info + 2);
  const std::uint32_t rate = u24_be(info + 10) >> 4;
  return min_block >= 16 && max_block >= min_block && rate >= 1 && rate <= 655350;
}

bool is_ogg(const std::uint8_t* head, std::size_t size) {
  if (size < 27 || head[4] != 0) return false;
  const std::uint8_t flags = head[5];
  return (flags & ~0x07) == 0 && (flags & 0x02) != 0 && (flags & 0x01) == 0 && 27u + head[26] <= size;
}

bool is_id3v2(const std::uint8_t* head, std::size_t size) {
  if (size < 10) return false;
  const std::uint8_t version = head[3];
  if (version < 2 || version > 4 || head[4] == 0xFF) return false;
  const std::uint8_t undefined_flags = version == 2 ? 0x3F : version == 3 ? 0x1F : 0x0F;
  if ((head[5] & undefined_flags) != 0) return false;
  for (int i = 6; i < 10; ++i)
    if (head[i] >= 0x80) return false;
  return true;
}

// One MPEG audio frame header.
struct mpeg_frame {
  int version_bits;    // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  int layer_bits;      // 1 layer III, 2 layer II, 3 layer I
  int rate_index;      // 0 to 2
  std::size_t length;  // bytes of the frame, its header included
};

bool read_mpeg_frame(const std::uint8_t* p, mpeg_frame& frame) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  frame.version_bits = (p[1] >> 3) & 3;
  frame.layer_bits = (p[1] >> 1) & 3;
  const int bitrate_index = p[2] >> 4;
  frame.rate_index = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  if (frame.version_bits == 1 || frame.layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      frame.rate_index == 3 || (p[3] & 3) == 2)
    return false;
  // Bit rates in kbit/s by [MPEG 1 or not][layer I, II, III][index].
  static const int kbits[2][3][15] = {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
                                      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
  static const int rates[3] = {44100, 48000, 32000};  // MPEG 1; halved for 2, quartered for 2.5
  const bool mpeg1 = frame.version_bits == 3;
  const int layer = 3 - frame.layer_bits;  // 0 layer I, 1 II, 2 III
  const long bits_per_second = 1000L * kbits[mpeg1][layer][bitrate_index];
  const long rate = rates[frame.rate_index] >> (mpeg1 ? 0 : frame.version_bits == 2 ? 1 : 2);
  if (layer == 0)
    frame.length = static_cast<std::size_t>((12 * bits_per_second / rate + padding) * 4);
  else
    frame.length = static_cast<std::size_t>(((layer == 2 && !mpeg1) ? 72 : 144) * bits_per_second / rate + padding);
  return true;
}

// How many frames in a row make MPEG audio. Raw PCM gives two by chance
// (a channel held at -1 is a sync word at every sample); four as well where
// the other channel repeats itself at a frame's length, a pure tone, which
// the repeats of the sync bytes inside the frames then tell apart.
constexpr int mpeg_frames_in_a_row = 4;

bool is_mpeg_audio(const std::uint8_t* head, std::size_t size) {
  mpeg_frame first{};
  if (size < 4 || !read_mpeg_frame(head, first)) return false;
  // Frame by frame: where it begins, and how often its two sync bytes come
  // again inside it at a stride of 4 bytes (one stereo sample) from its
  // start, and at how many such places they could.
  std::size_t at = 0, length = first.length, repeats = 0, places = 0;
  for (int k = 1; k < mpeg_frames_in_a_row; ++k) {
    const std::size_t next = at + length;
    if (next + 4 > size) return false;
    for (std::size_t j = at + 4; j + 2 <= next; j += 4, ++places)
      if (head[j] == head[at] && head[j + 1] == head[at + 1]) ++repeats;
    mpeg_frame frame{};
    if (!read_mpeg_frame(head + next, frame) || frame.version_bits != first.version_bits ||
        frame.layer_bits != first.layer_bits || frame.rate_index != first.rate_index)
      return false;
    at = next;
    length = frame.length;
  }
  // Compressed audio has a frame's two sync bytes again at a given place
  // about once in 65536; PCM whose channel holds still has them at most.
  return repeats * 4 < places;
}

// Whether head starts as a WAV or an AIFF does, whose "fmt " or "COMM"
// chunk may come after chunks of any length.
bool chunked_start(const std::uint8_t* head, std::size_t size) {
  return size >= 12 && (((is(head, "RIFF") || is(head, "RF64")) && is(head + 8, "WAVE")) ||
                        (is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC"))));
}

}  // namespace

const char* container_format(const std::uint8_t* head, std::size_t size) {
  if (size >= 12 && (is(head, "RIFF") || is(head, "RF64")) && is(head + 8, "WAVE") && is_wav(head, size))
    return is(head, "RF64") ? "an RF64 WAV file" : "a WAV file";
  if (size >= 12 && is(head, "FORM") && is(head + 8, "AIFF") && is_aiff(head, size, false)) return "an AIFF file";
  if (size >= 12 && is(head, "FORM") && is(head + 8, "AIFC") && is_aiff(head, size, true)) return "an AIFF-C file";
  if (size >= 4 && is(head, "fLaC") && is_flac(head, size)) return "a FLAC file";
  if (size >= 4 && is(head, "OggS") && is_ogg(head, size)) return "an Ogg file";
  if (size >= 3 && is(head, "ID3") && is_id3v2(head, size)) return "an MP3 file (an ID3v2 tag)";
  if (is_mpeg_audio(head, size)) return "an MPEG audio file (MP3)";
  return nullptr;
}

const char* container_in(int fd) {
  std::vector<std::uint8_t> head;
  std::size_t got = 0;
  bool at_end = false;
  const char* format = nullptr;
  // The first bytes; then, while a WAV's or an AIFF's chunks may run past
  // what is read, twice as many, up to format_scan_bytes.
  for (std::size_t want = format_head_bytes;; want *= 2) {
    head.resize(want);
    while (got < head.size()) {
      const ssize_t n = pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        at_end = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    format = container_format(head.data(), got);
    if (format != nullptr || at_end || want >= format_scan_bytes || !chunked_start(head.data(), got)) break;
  }
  return format;
}

}  // namespace korvane
