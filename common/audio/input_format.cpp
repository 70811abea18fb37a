#include "audio/input_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/report_text.h"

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

// Where a walk of a RIFF or IFF body's chunks ended.
struct chunk_walk {
  std::size_t body = 0;      // the wanted chunk's body, with body_bytes of it in head; 0 when not reached
  std::size_t at = 0;        // where the walk stopped: the wanted chunk's header, a broken one, or head's end
  std::uint64_t length = 0;  // the length the wanted chunk's header gives, when found
  bool found = false;        // the wanted chunk's header is at at (its body may be short, or cut by head's end)
  bool broken = false;       // the chunk header at at has an id that is not printable
};

// Walks the chunks of a RIFF or IFF body from byte at, each id printable,
// to the chunk named wanted, whose body is to have at least body_bytes in
// head.
chunk_walk walk_chunks(const std::uint8_t* head, std::size_t size, std::size_t at, const char* wanted,
                       std::size_t body_bytes, bool big_endian) {
  chunk_walk walk;
  while (at + 8 <= size) {
    const std::uint8_t* chunk = head + at;
    walk.at = at;
    if (!printable_id(chunk)) {
      walk.broken = true;
      return walk;
    }
    const std::uint64_t length = big_endian ? u32_be(chunk + 4) : u32_le(chunk + 4);
    if (is(chunk, wanted)) {
      walk.found = true;
      walk.length = length;
      if (length >= body_bytes && at + 8 + body_bytes <= size) walk.body = at + 8;
      return walk;
    }
    at += 8 + length + (length & 1);
  }
  walk.at = at;
  return walk;
}

bool is_wav(const std::uint8_t* head, std::size_t size) {
  const std::size_t fmt = walk_chunks(head, size, 12, "fmt ", 16, false).body;
  if (fmt == 0) return false;
  const std::uint8_t* f = head + fmt;
  return u16_le(f) != 0 && u16_le(f + 2) >= 1 && u32_le(f + 4) >= 1 && u16_le(f + 12) >= 1 && u16_le(f + 14) >= 1;
}

bool is_aiff(const std::uint8_t* head, std::size_t size, bool compressed) {
  const std::size_t comm = walk_chunks(head, size, 12, "COMM", compressed ? 22 : 18, true).body;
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

// The form of a RIFF or IFF start ("AVI ", "8SVX"), for a message: its 4
// printable bytes, trailing spaces dropped.
std::string form_name(const std::uint8_t* p) {
  std::string name(reinterpret_cast<const char*>(p), 4);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Why head, whose start is a WAV's or an AIFF's (chunked_start), holds no
// whole, valid header of one (as is_wav and is_aiff read it); size is what
// was read of it, up to format_scan_bytes.
std::string chunked_trouble(const std::uint8_t* head, std::size_t size) {
  const bool aiff = is(head, "FORM"), compressed = aiff && is(head + 8, "AIFC");
  const char* wanted = aiff ? "COMM" : "fmt ";
  const std::size_t needed = aiff ? (compressed ? 22 : 18) : 16;
  const chunk_walk walk = walk_chunks(head, size, 12, wanted, needed, aiff);
  const std::string chunk = aiff ? "COMM chunk" : "fmt chunk";
  if (walk.broken) return "a broken chunk at byte " + std::to_string(walk.at);
  if (!walk.found) return "no " + chunk + (size >= format_scan_bytes ? " in its first 4 MiB" : "");
  if (walk.length < needed) return "a " + chunk + " of " + std::to_string(walk.length) + " bytes";
  if (walk.body == 0) return "it ends inside its " + chunk;
  const std::uint8_t* c = head + walk.body;
  if (!aiff) {
    if (u16_le(c) == 0) return "format tag 0";
    if (u16_le(c + 2) == 0) return "0 channels";
    if (u32_le(c + 4) == 0) return "a sample rate of 0 Hz";
    if (u16_le(c + 12) == 0) return "a block align of 0";
    return "0 bits per sample";
  }
  // Counts of 16 bits with the sign bit set are negative.
  const auto count = [](std::uint32_t v) { return std::to_string(v >= 0x8000 ? static_cast<long>(v) - 0x10000 : v); };
  const std::uint32_t channels = u16_be(c), bits = u16_be(c + 6);
  if (channels == 0 || channels >= 0x8000) return count(channels) + " channels";
  if (bits == 0 || bits >= 0x8000) return count(bits) + " bits per sample";
  bool zero_rate = true;
  for (int i = 8; i < 18; ++i) zero_rate = zero_rate && c[i] == 0;
  return zero_rate ? "a sample rate of 0 Hz" : "a sample rate out of range";
}

// Why head, which starts with "fLaC", holds no whole, valid FLAC header (as
// is_flac reads one).
std::string flac_trouble(const std::uint8_t* head, std::size_t size) {
  if (size < 8) return "it ends inside its first block's header";
  if ((head[4] & 0x7F) != 0) return "no STREAMINFO first";
  if (u24_be(head + 5) != 34) return "a STREAMINFO of " + std::to_string(u24_be(head + 5)) + " bytes";
  if (size < 8 + 34) return "it ends inside its STREAMINFO";
  const std::uint8_t* info = head + 8;
  const std::uint32_t min_block = u16_be(info), max_block = u16_be(info + 2);
  if (min_block < 16) return "a smallest block of " + std::to_string(min_block) + " samples";
  if (max_block < min_block) return "a largest block below its smallest";
  return "a sample rate of " + std::to_string(u24_be(info + 10) >> 4) + " Hz";
}

// The size of a valid ID3v2 tag at head (is_id3v2): its 10-byte header,
// the size its four 7-bit bytes give, and a footer where version 4's flag
// says there is one.
std::size_t id3v2_length(const std::uint8_t* head) {
  const std::size_t body = static_cast<std::size_t>(head[6]) << 21 | static_cast<std::size_t>(head[7]) << 14 |
                           static_cast<std::size_t>(head[8]) << 7 | head[9];
  return 10 + body + (head[3] == 4 && (head[5] & 0x10) != 0 ? 10 : 0);
}

// One frame of a stream of frames that each start with a sync word.
struct stream_frame {
  std::size_t length;  // bytes of the frame, its header included
  std::uint32_t kind;  // the fields every frame of one stream shares
};

// Reads the frame header at p (header_bytes of it there), false when it is
// not one.
using frame_reader = bool (*)(const std::uint8_t* p, stream_frame& frame);

// Whether p starts with frames in a row, of one kind: the second where the
// first ends, and so on up to four where p holds their headers (n bytes);
// and frames that do not repeat their own first two bytes at a quarter or
// more of the places 4, 8, 12, ... bytes after their start, as PCM with a
// channel held at a sync word does (see is_mpeg_audio).
bool frames_in_a_row(const std::uint8_t* p, std::size_t n, std::size_t header_bytes, frame_reader read) {
  stream_frame first{};
  if (n < header_bytes || !read(p, first)) return false;
  std::size_t at = 0, length = first.length, repeats = 0, places = 0;
  int frames = 1;
  for (; frames < 4 && at + length + header_bytes <= n; ++frames) {
    const std::size_t next = at + length;
    for (std::size_t j = at + 4; j + 2 <= next; j += 4, ++places)
      if (p[j] == p[at] && p[j + 1] == p[at + 1]) ++repeats;
    stream_frame frame{};
    if (!read(p + next, frame) || frame.kind != first.kind) return false;
    at = next;
    length = frame.length;
  }
  return frames >= 2 && repeats * 4 < places;
}

// AAC in ADTS: 12 bits of sync, ID, layer 0, protection absent, profile,
// sampling index (0 to 12), private bit, channel configuration, 4 flags, a
// 13-bit frame length of the header (7 bytes, 9 with a CRC) or more.
bool read_adts_frame(const std::uint8_t* p, stream_frame& frame) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0x0F) > 12) return false;
  frame.length = static_cast<std::size_t>(p[3] & 3) << 11 | static_cast<std::size_t>(p[4]) << 3 | p[5] >> 5;
  frame.kind = u16_be(p + 1) & 0x0FFD;  // ID, layer, protection, profile, sampling index, channels' first bit
  return frame.length >= ((p[1] & 1) != 0 ? 7u : 9u);
}

// AC-3 (bsid 0 to 10): 0x0B77, a CRC, the sampling code (0 to 2) and a frame
// size code (0 to 37); E-AC-3 (bsid 11 to 16): 0x0B77, a stream type (0 to
// 2), a substream, an 11-bit frame size in words less one, the sampling code.
bool read_ac3_frame(const std::uint8_t* p, stream_frame& frame) {
  if (p[0] != 0x0B || p[1] != 0x77) return false;
  const int bsid = p[5] >> 3, sampling = p[4] >> 6;
  if (bsid <= 10) {
    const int code = p[4] & 0x3F;
    if (sampling == 3 || code >= 38) return false;
    // kbit/s by frame size code / 2; at 44100 Hz frames of odd codes are a word longer.
    static const int kbits[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int rate = kbits[code / 2];
    const int words = sampling == 0 ? 2 * rate : sampling == 2 ? 3 * rate : rate * 320 / 147 + (code & 1);
    frame.length = 2 * static_cast<std::size_t>(words);
    frame.kind = static_cast<std::uint32_t>(sampling);
    return true;
  }
  if (bsid > 16 || (p[2] >> 6) == 3 || (sampling == 3 && ((p[4] >> 4) & 3) == 3)) return false;
  const std::size_t words = (static_cast<std::size_t>(p[2] & 7) << 8 | p[3]) + 1;
  frame.length = 2 * words;
  frame.kind = 0x100 | static_cast<std::uint32_t>(sampling);
  return words >= 3;
}

// DTS, big-endian: 7F FE 80 01, a normal frame (type 1, 31 short samples),
// 6 blocks or more, a 14-bit frame size less one of 95 or more, and a known
// sample rate code (1, 2, 3, 6, 7, 8, 11, 12, 13).
bool read_dts_frame(const std::uint8_t* p, stream_frame& frame) {
  if (u32_be(p) != 0x7FFE8001 || (p[4] & 0x80) == 0 || ((p[4] >> 2) & 0x1F) != 31) return false;
  const int blocks_less_one = (p[4] & 1) << 6 | p[5] >> 2, rate = (p[8] >> 2) & 0x0F;
  const std::size_t size = static_cast<std::size_t>(p[5] & 3) << 12 | static_cast<std::size_t>(p[6]) << 4 | p[7] >> 4;
  if (blocks_less_one < 5 || size < 95 || ((0x39CE >> rate) & 1) == 0) return false;
  frame.length = size + 1;
  frame.kind = static_cast<std::uint32_t>(rate);
  return true;
}

// MP4, M4A, 3GP, QuickTime: a first box "ftyp" of 16 to 4096 bytes, a
// multiple of 4 (size, type, major brand, minor version, compatible
// brands), its major brand printable and its compatible brands (as far as
// p holds them) printable or zero; named by its major brand. nullptr for
// none.
const char* mp4_format(const std::uint8_t* p, std::size_t n) {
  if (n < 16 || !is(p + 4, "ftyp")) return nullptr;
  const std::uint32_t box = u32_be(p);
  if (box < 16 || box > 4096 || box % 4 != 0 || !printable_id(p + 8)) return nullptr;
  for (std::size_t at = 16; at + 4 <= box && at + 4 <= n; at += 4)
    if (!printable_id(p + at) && u32_be(p + at) != 0) return nullptr;
  const std::uint8_t* brand = p + 8;
  if (is(brand, "qt  ")) return "a QuickTime file (MOV)";
  if (is(brand, "3gp") || is(brand, "3g2")) return "a 3GP file";
  if (is(brand, "heic") || is(brand, "heix") || is(brand, "mif1") || is(brand, "avif")) return "an HEIF image";
  return "an MP4 file (M4A, AAC)";
}

// Matroska and WebM: the EBML magic 1A 45 DF A3, and in the header's first
// 64 bytes the DocType (element 42 82, a one-byte size) "matroska" or
// "webm". nullptr for none.
const char* matroska_format(const std::uint8_t* p, std::size_t n) {
  if (n < 4 || u32_be(p) != 0x1A45DFA3) return nullptr;
  for (std::size_t i = 4; i + 3 <= n && i < 64; ++i) {
    if (p[i] != 0x42 || p[i + 1] != 0x82 || (p[i + 2] & 0x80) == 0) continue;
    const std::size_t length = p[i + 2] & 0x7F;
    if (i + 3 + length > n) return nullptr;
    if (length == 8 && is(p + i + 3, "matroska")) return "a Matroska file (MKA, MKV)";
    if (length == 4 && is(p + i + 3, "webm")) return "a WebM file";
  }
  return nullptr;
}

// Text: see the list in input_format.h.
constexpr std::size_t text_min_bytes = 16;

// Different byte values text has at the least: PCM of a sample held still
// in both channels has four at the most, the same over and over.
constexpr int text_min_byte_values = 5;

bool is_text(const std::uint8_t* p, std::size_t n) {
  if (n < text_min_bytes) return false;
  bool seen[256] = {};
  int values = 0;
  for (std::size_t i = 0; i < n && values < text_min_byte_values; ++i)
    if (!seen[p[i]]) seen[p[i]] = true, ++values;
  if (values < text_min_byte_values) return false;
  bool line_break = false;
  std::size_t i = p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;  // a byte order mark
  while (i < n) {
    const std::uint8_t c = p[i];
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\v' || c == '\f') {
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r') {
      line_break = true;
      ++i;
      continue;
    }
    // UTF-8, a character cut by the end of what was read counted.
    bool cut = false;
    const std::size_t length = utf8_length(p + i, n - i, &cut);
    if (cut) return line_break;
    if (length == 0) return false;
    i += length;
  }
  return line_break;
}

// The format korvane does not read that p (n bytes) starts with, named;
// empty for none. Not the broken headers of the formats it reads.
std::string unread_format(const std::uint8_t* p, std::size_t n) {
  static const std::uint8_t wave64[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                          0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  static const std::uint8_t asf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  stream_frame frame{};
  if (n >= 12 && is(p, "RIFX") && is(p + 8, "WAVE")) return "a big-endian WAV file (RIFX)";
  if (n >= 12 && is(p, "RIFF") && printable_id(p + 8)) return "a RIFF file of form " + form_name(p + 8) + " (not WAVE)";
  if (n >= 12 && is(p, "FORM") && printable_id(p + 8)) return "an IFF file of form " + form_name(p + 8) + " (not AIFF)";
  if (n >= 40 && std::memcmp(p, wave64, 16) == 0 && is(p + 24, "wave")) return "a Wave64 file (W64)";
  if (n >= 12 && is(p, "caff") && u16_be(p + 4) == 1 && u16_be(p + 6) == 0 && is(p + 8, "desc")) return "a CAF file";
  if (n >= 24 && is(p, ".snd") && u32_be(p + 4) >= 24 && u32_be(p + 12) >= 1 && u32_be(p + 12) <= 27 &&
      u32_be(p + 16) >= 1 && u32_be(p + 20) >= 1)
    return "a Sun AU file";
  if (const char* mp4 = mp4_format(p, n)) return mp4;
  if (frames_in_a_row(p, n, 7, read_adts_frame)) return "an AAC file (ADTS)";
  if (n >= 4 && is(p, "ADIF")) return "an AAC file (ADIF)";
  if (frames_in_a_row(p, n, 6, read_ac3_frame) && read_ac3_frame(p, frame))
    return frame.kind < 0x100 ? "an AC-3 file (Dolby Digital)" : "an E-AC-3 file (Dolby Digital Plus)";
  if (frames_in_a_row(p, n, 10, read_dts_frame)) return "a DTS file";
  if (const char* matroska = matroska_format(p, n)) return matroska;
  if (n >= 16 && std::memcmp(p, asf, 16) == 0) return "an ASF file (WMA, WMV)";
  if (n >= 6 && is(p, "MAC ") && u16_le(p + 4) >= 1000 && u16_le(p + 4) <= 9999) return "a Monkey's Audio file (APE)";
  if (n >= 10 && is(p, "wvpk") && u32_le(p + 4) >= 24 && u32_le(p + 4) <= (4u << 20) && u16_le(p + 8) >= 0x402 &&
      u16_le(p + 8) <= 0x410)
    return "a WavPack file";
  if ((n >= 6 && is(p, "MPCK") && p[4] >= 'A' && p[4] <= 'Z' && p[5] >= 'A' && p[5] <= 'Z') ||
      (n >= 4 && is(p, "MP+") && (p[3] & 0x0F) == 7))
    return "a Musepack file (MPC)";
  if (n >= 18 && is(p, "MThd") && u32_be(p + 4) == 6 && u16_be(p + 8) <= 2 && u16_be(p + 10) >= 1 && is(p + 14, "MTrk"))
    return "a MIDI file";
  if (n >= 8 && std::memcmp(p, png, 8) == 0) return "a PNG image";
  // JPEG: a start of image, then a marker that may follow it (C0 to FE but
  // the restarts D0 to D7, the start of image D8 and the end of image D9)
  // with a segment length of 2 or more.
  if (n >= 6 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[3] >= 0xC0 && p[3] <= 0xFE &&
      (p[3] < 0xD0 || p[3] > 0xD9) && u16_be(p + 4) >= 2)
    return "a JPEG image";
  if (n >= 6 && (is(p, "GIF87a") || is(p, "GIF89a"))) return "a GIF image";
  if (n >= 8 && is(p, "%PDF-") && p[5] >= '1' && p[5] <= '9' && p[6] == '.' && p[7] >= '0' && p[7] <= '9')
    return "a PDF document";
  // ZIP: a local file header, a method of those in use (stored, deflate,
  // deflate64, bzip2, LZMA, zstd, xz, JPEG, WavPack, PPMd, AES).
  if (n >= 30 && is(p, "PK\x03\x04")) {
    const std::uint32_t method = u16_le(p + 8);
    if (method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 93 || method == 95 ||
        method == 96 || method == 97 || method == 98 || method == 99)
      return "a ZIP archive";
  }
  // gzip: the magic and deflate, no reserved flag, extra flags 0, 2 or 4,
  // a system of 0 to 13 or 255 (unknown).
  if (n >= 10 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && (p[3] & 0xE0) == 0 &&
      (p[8] == 0 || p[8] == 2 || p[8] == 4) && (p[9] <= 13 || p[9] == 255))
    return "a gzip archive";
  if (is_text(p, n)) return "a text file";
  return {};
}

// The end of a message for a format korvane does not read.
std::string not_read(const std::string& name) {
  return name +
         ", which korvane does not read (it reads WAV, RF64, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3; --raw takes "
         "any file as raw PCM)";
}

// What follows an ID3v2 tag (p, n bytes of it, from the tag's end), past the
// zero bytes that pad some tags, when it is a format korvane does not read.
std::string refused_after_tag(const std::uint8_t* p, std::size_t n) {
  std::size_t at = 0;
  while (at < n && p[at] == 0) ++at;
  const std::string name = unread_format(p + at, n - at);
  return name.empty() ? name : not_read(name + " after an ID3v2 tag");
}

// Reads up to want bytes of the file at fd from offset on into dest, by
// position; fewer at its end or at a read error. Result: the bytes read.
std::size_t read_at(int fd, std::uint64_t offset, std::uint8_t* dest, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = pread(fd, dest + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The start of the file at fd, into head (resized to what was read): its
// first format_head_bytes; then, while a WAV's or an AIFF's chunks may run
// past what is read, twice as many, up to format_scan_bytes. Result: the
// container it holds, or nullptr.
const char* read_start(int fd, std::vector<std::uint8_t>& head) {
  std::size_t got = 0;
  const char* format = nullptr;
  for (std::size_t want = format_head_bytes;; want *= 2) {
    head.resize(want);
    const std::size_t more = read_at(fd, got, head.data() + got, want - got);
    got += more;
    format = container_format(head.data(), got);
    if (format != nullptr || got < want || want >= format_scan_bytes || !chunked_start(head.data(), got)) break;
  }
  head.resize(got);
  return format;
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
  return read_start(fd, head);
}

std::string refused_format(const std::uint8_t* head, std::size_t size) {
  if (container_format(head, size) != nullptr) {
    // Of the containers only an ID3v2 tag may stand before something else.
    if (!is(head, "ID3")) return {};
    const std::size_t end = id3v2_length(head);
    return end < size ? refused_after_tag(head + end, size - end) : std::string();
  }
  if (chunked_start(head, size)) {
    const char* name = is(head, "RF64")       ? "an RF64 WAV file"
                       : is(head, "RIFF")     ? "a WAV file"
                       : is(head + 8, "AIFF") ? "an AIFF file"
                                              : "an AIFF-C file";
    return std::string(name) + " whose header cannot be read (" + chunked_trouble(head, size) + ")";
  }
  if (size >= 4 && is(head, "fLaC"))
    return "a FLAC file whose header cannot be read (" + flac_trouble(head, size) + ")";
  const std::string name = unread_format(head, size);
  return name.empty() ? name : not_read(name);
}

std::string refused_format_in(int fd) {
  std::vector<std::uint8_t> head;
  const char* format = read_start(fd, head);
  if (format == nullptr || !is(head.data(), "ID3")) return refused_format(head.data(), head.size());
  // The tag may be longer than what was read (a picture in it): what follows it, read where it ends.
  std::vector<std::uint8_t> after(format_head_bytes);
  after.resize(read_at(fd, id3v2_length(head.data()), after.data(), after.size()));
  return refused_after_tag(after.data(), after.size());
}

}  // namespace korvane
