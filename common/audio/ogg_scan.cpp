#include "audio/ogg_scan.h"

#include <ogg/ogg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace korvane {

namespace {

// Bytes read at once.
constexpr std::size_t scan_piece = 64 * 1024;

std::uint32_t u16_le(const unsigned char* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t u32_le(const unsigned char* p) { return u16_le(p) | u16_le(p + 2) << 16; }

// Fills link's codec, channels, rate and pre-skip from the first packet of
// a stream (a beginning-of-stream page's body), when it is one of the
// codecs known. False when it is none of them.
bool read_identification(const unsigned char* body, long length, ogg_link& link) {
  if (length >= 16 && std::memcmp(body, "\x01vorbis", 7) == 0) {
    link.codec = ogg_codec::vorbis;
    link.channels = body[11];
    link.rate = static_cast<std::int32_t>(u32_le(body + 12) & 0x7FFFFFFF);
    return true;
  }
  if (length >= 19 && std::memcmp(body, "OpusHead", 8) == 0) {
    link.codec = ogg_codec::opus;
    link.channels = body[9];
    link.pre_skip = static_cast<std::int32_t>(u16_le(body + 10));
    link.rate = static_cast<std::int32_t>(u32_le(body + 12) & 0x7FFFFFFF);
    return true;
  }
  if (length >= 5 && std::memcmp(body,
                                 "\x7f"
                                 "FLAC",
                                 5) == 0) {
    link.codec = ogg_codec::flac;
    return true;
  }
  if (length >= 40 && std::memcmp(body, "Speex   ", 8) == 0) {
    link.codec = ogg_codec::speex;
    link.rate = static_cast<std::int32_t>(u32_le(body + 36) & 0x7FFFFFFF);
    return true;
  }
  return false;
}

// The scan's state between pages.
struct scan_state {
  std::set<std::int32_t> open;   // serial numbers of the current link's streams not ended yet
  bool in_group = false;         // the current link has had beginning-of-stream pages only
  bool audio_found = false;      // the current link's audio stream is known
  std::int64_t skipped_at = -1;  // where bytes that make no page began, not yet followed by a page
};

void take_page(ogg_scan& scan, scan_state& state, ogg_page& page, std::int64_t at, std::int64_t length) {
  const std::int32_t serial = ogg_page_serialno(&page);
  if (state.skipped_at >= 0) {
    // Bytes that made no page, with a page after them: damage, unless they
    // stand between two links (something appended to a stream, then another).
    const bool between_links = ogg_page_bos(&page) && state.open.empty();
    if (scan.damage_at < 0 && !between_links) {
      scan.damage_at = state.skipped_at;
      scan.link_before_damage = scan.links.empty() ? 0 : static_cast<int>(scan.links.size()) - 1;
      scan.granule_before_damage = scan.links.empty() ? -1 : scan.links.back().last_granule;
    }
    state.skipped_at = -1;
  }
  if (ogg_page_bos(&page) && !(state.in_group && !scan.links.empty())) {
    // A new link: the first, one after every stream of the last has ended,
    // or one that begins while the last is still open (it was cut).
    if (!scan.links.empty()) scan.links.back().end = at;
    scan.links.push_back(ogg_link{});
    scan.links.back().begin = at;
    state.open.clear();
    state.in_group = true;
    state.audio_found = false;
  }
  if (scan.links.empty()) return;  // pages before any beginning of a stream: nothing to follow
  ogg_link& link = scan.links.back();
  link.end = at + length;
  if (ogg_page_bos(&page)) {
    state.open.insert(serial);
    if (!state.audio_found && read_identification(page.body, page.body_len, link)) {
      state.audio_found = true;
      link.serial = serial;
    }
    return;
  }
  state.in_group = false;
  if (state.audio_found && serial == link.serial) {
    const ogg_int64_t granule = ogg_page_granulepos(&page);
    if (granule >= 0) link.last_granule = granule;
    if (ogg_page_eos(&page)) link.ended = true;
  }
  if (ogg_page_eos(&page)) state.open.erase(serial);
  // Every stream of the link has ended: the next beginning of a stream
  // begins the next link.
  if (state.open.empty()) state.in_group = false;
}

}  // namespace

bool scan_ogg(int fd, std::int64_t size, ogg_scan& scan, failure& why) {
  scan = ogg_scan();
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  scan_state state;
  std::int64_t read_to = 0, at = 0;
  bool ok = true;
  for (;;) {
    ogg_page page;
    const long n = ogg_sync_pageseek(&sync, &page);
    if (n > 0) {
      take_page(scan, state, page, at, n);
      at += n;
      continue;
    }
    if (n < 0) {
      if (state.skipped_at < 0) state.skipped_at = at;
      at += -n;
      continue;
    }
    if (read_to >= size) break;
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(scan_piece));
    if (buffer == nullptr) {
      why = {ENOMEM, std::strerror(ENOMEM)};
      ok = false;
      break;
    }
    const ssize_t got = pread(fd, buffer, scan_piece, static_cast<off_t>(read_to));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) {
        why = {errno, std::strerror(errno)};
        ok = false;
      }
      break;
    }
    ogg_sync_wrote(&sync, static_cast<long>(got));
    read_to += got;
  }
  ogg_sync_clear(&sync);
  if (!ok) return false;
  scan.trailing = read_to - at + (state.skipped_at >= 0 ? at - state.skipped_at : 0);
  if (!scan.links.empty()) scan.links.back().end = read_to;
  return true;
}

}  // namespace korvane
