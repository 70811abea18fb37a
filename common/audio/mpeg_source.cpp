#include "audio/mpeg_source.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

void mpeg_handle_deleter::operator()(mpg123_handle_struct* handle) const {
  mpg123_close(handle);
  mpg123_delete(handle);
}

namespace {

// Bytes of the file's start looked through for the first frame.
constexpr std::size_t head_bytes = 64 * 1024;

// Samples per channel before the scanned end from which the end is decoded:
// a few frames (1152 samples each at most), enough for a bit reservoir.
constexpr std::int64_t end_margin = 10000;

// Whether the file's first MPEG frame (after an ID3v2 tag) is a header
// frame that tells the stream's length: "Xing" or "Info" after the side
// information, or "VBRI" 32 bytes after the frame's header.
bool has_header_frame(int fd) {
  std::vector<unsigned char> head(head_bytes);
  ssize_t got;
  do got = pread(fd, head.data(), head.size(), 0);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  const std::size_t size = static_cast<std::size_t>(got);
  std::size_t at = 0;
  if (size >= 10 && std::memcmp(head.data(), "ID3", 3) == 0)
    at = 10 +
         (static_cast<std::size_t>(head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
          (head[9] & 0x7F)) +
         ((head[5] & 0x10) != 0 ? 10 : 0);
  for (; at + 40 <= size; ++at) {
    const unsigned char* p = head.data() + at;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) continue;
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rate == 3) continue;
    const bool mono = (p[3] >> 6) == 3, crc = (p[1] & 1) == 0;
    const std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t tag = 4 + (crc ? 2 : 0) + side;
    if (at + tag + 4 <= size && (std::memcmp(p + tag, "Xing", 4) == 0 || std::memcmp(p + tag, "Info", 4) == 0))
      return true;
    return std::memcmp(p + 36, "VBRI", 4) == 0;
  }
  return false;
}

std::string words_of(mpg123_handle* handle, int code) {
  return code == MPG123_ERR && handle != nullptr ? mpg123_strerror(handle) : mpg123_plain_strerror(code);
}

}  // namespace

namespace {

// A handle of libmpg123 set as libsndfile sets its own (no resampling,
// float, gapless, one stream), that prints nothing, reading fd from its
// start. False, with why, when it cannot be made or the file opened.
bool open_handle(int fd, std::unique_ptr<mpg123_handle_struct, mpeg_handle_deleter>& handle, long& rate, int& channels,
                 failure& why) {
  int code = MPG123_OK;
  handle.reset(mpg123_new(nullptr, &code));
  mpg123_handle* h = handle.get();
  if (h == nullptr) {
    why = {0, mpg123_plain_strerror(code)};
    return false;
  }
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 1.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET, 1.0);
#if MPG123_API_VERSION >= 45
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_FRANKENSTEIN, 1.0);
#endif
  if (lseek(fd, 0, SEEK_SET) != 0) {
    why = {errno, std::strerror(errno)};
    return false;
  }
  int encoding = 0;
  if ((code = mpg123_open_fd(h, fd)) != MPG123_OK ||
      (code = mpg123_getformat(h, &rate, &channels, &encoding)) != MPG123_OK ||
      (encoding != MPG123_ENC_FLOAT_32 &&
       (code = mpg123_format(h, rate, channels, MPG123_ENC_FLOAT_32)) != MPG123_OK)) {
    why = {0, words_of(h, code)};
    return false;
  }
  return true;
}

}  // namespace

bool open_mpeg(int fd, mpeg_source& source, failure& why) {
  source = mpeg_source();
  // Fills the library's tables once; it says this is safe to call again, not at once.
  static std::once_flag initialised;
  static int init_code = MPG123_OK;
  std::call_once(initialised, [] { init_code = mpg123_init(); });
  if (init_code != MPG123_OK) {
    why = {0, mpg123_plain_strerror(init_code)};
    return false;
  }
  // The length is counted by handles of their own, and the decoding
  // handle never seeks: one that has scanned and sought back to the start
  // decodes some streams (MPEG 2 at 22.05 kHz) a rounding apart from one
  // that has not, and a scan of a cut file drops the gapless delay that
  // the decoding handle keeps. So the scan only finds about where the
  // stream ends (a scan stops at bytes that are no frame, which a decode
  // steps over); a fresh handle seeks a few frames before the earlier of
  // that and a header frame's length, and decodes the rest, counting what
  // a decode from the start gives there.
  long rate = 0;
  int channels = 0;
  std::int64_t about = 0;
  {
    std::unique_ptr<mpg123_handle_struct, mpeg_handle_deleter> counter;
    if (!open_handle(fd, counter, rate, channels, why)) return false;
    // What a header frame declares, before the count replaces it.
    if (has_header_frame(fd)) source.declared = mpg123_length(counter.get());
    const int code = mpg123_scan(counter.get());
    if (code != MPG123_OK) {
      why = {0, words_of(counter.get(), code)};
      return false;
    }
    about = std::max<std::int64_t>(0, mpg123_length(counter.get()));
  }
  {
    std::unique_ptr<mpg123_handle_struct, mpeg_handle_deleter> ender;
    if (!open_handle(fd, ender, rate, channels, why)) return false;
    const off_t at =
        mpg123_seek(ender.get(), static_cast<off_t>(std::max<std::int64_t>(0, about - end_margin)), SEEK_SET);
    if (at < 0) {
      why = {0, words_of(ender.get(), static_cast<int>(at))};
      return false;
    }
    std::vector<float> scratch(static_cast<std::size_t>(4096 * channels));
    std::int64_t tail = 0;
    for (;;) {
      std::size_t done = 0;
      const int code = mpg123_read(ender.get(), reinterpret_cast<unsigned char*>(scratch.data()),
                                   scratch.size() * sizeof(float), &done);
      tail += static_cast<std::int64_t>(done / (static_cast<std::size_t>(channels) * sizeof(float)));
      if (code == MPG123_OK || code == MPG123_NEW_FORMAT) continue;
      break;
    }
    source.frames = at + tail;
  }
  if (!open_handle(fd, source.handle, rate, channels, why)) return false;
  source.rate = static_cast<std::int32_t>(rate);
  source.channels = channels;
  mpg123_frameinfo info{};
  if (mpg123_info(source.handle.get(), &info) == MPG123_OK) source.layer = info.layer;
  return true;
}

bool read_mpeg(mpeg_source& source, float* into, std::size_t frames, std::size_t& got, failure& why) {
  got = 0;
  const std::size_t bytes = frames * static_cast<std::size_t>(source.channels) * sizeof(float);
  std::size_t done = 0;
  int code = mpg123_read(source.handle.get(), reinterpret_cast<unsigned char*>(into), bytes, &done);
  // The first read may announce the format the open told already.
  if (code == MPG123_NEW_FORMAT && !source.started) {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(source.handle.get(), &rate, &channels, &encoding) == MPG123_OK && rate == source.rate &&
        channels == source.channels)
      code =
          done > 0 ? MPG123_OK : mpg123_read(source.handle.get(), reinterpret_cast<unsigned char*>(into), bytes, &done);
  }
  source.started = true;
  if (code == MPG123_NEW_FORMAT) {
    why = {0, "the stream changes its format"};
    return false;
  }
  if (code != MPG123_OK && code != MPG123_DONE) {
    why = {0, words_of(source.handle.get(), code)};
    return false;
  }
  got = done / (static_cast<std::size_t>(source.channels) * sizeof(float));
  return true;
}

}  // namespace korvane
