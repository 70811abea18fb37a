// What an Ogg file holds, page by page, before it is decoded: its links
// (a chained file, such as `cat a.ogg b.ogg`, is several whole Ogg streams
// one after another, each to be decoded in turn), whether bytes that are
// no whole, valid page stand among its pages (a damaged file), and whether
// its last link stops short of its end-of-stream page (a cut file).
//
// Every page is checked by libogg (its capture pattern, its length and its
// checksum). A link begins with a group of beginning-of-stream pages and
// ends once each of its streams has had its end-of-stream page; a
// beginning-of-stream page after the group, while a stream of the link is
// still open, begins a new link too (the link before it was cut). Only the
// link's first stream of a known audio codec is followed: its codec, rate
// and channels from its identification header, and its last granule
// position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"

namespace korvane {

// The audio codecs an Ogg stream's first packet tells.
enum class ogg_codec { unknown, vorbis, opus, flac, speex };

// One link of an Ogg file.
struct ogg_link {
  std::int64_t begin = 0;                // byte offset of its first page
  std::int64_t end = 0;                  // byte offset just past its last page (the next link's begin)
  ogg_codec codec = ogg_codec::unknown;  // of its audio stream
  std::int32_t serial = 0;               // its audio stream's serial number
  std::int32_t channels = 0;             // from the identification header; 0 when not told
  std::int32_t rate = 0;                 // Vorbis: its rate; Opus: OpusHead's input rate (informative); 0: not told
  std::int32_t pre_skip = 0;             // Opus: samples at 48 kHz the decoder drops first
  std::int64_t last_granule = -1;        // its audio stream's last granule position; -1: no page told one
  bool ended = false;                    // its audio stream's end-of-stream page was seen
};

struct ogg_scan {
  std::vector<ogg_link> links;              // in file order; empty when no page was found
  std::int64_t damage_at = -1;              // byte offset of the first bytes that are no valid page and have pages
                                            // after them (a failed checksum, garbage); -1: none
  std::int64_t granule_before_damage = -1;  // the audio stream's last granule position before them; -1: none
  int link_before_damage = 0;               // the link (from 0) they stand in or after
  std::int64_t trailing = 0;                // bytes after the last whole page that make no page (a page cut short,
                                            // or anything appended)
};

// Reads the whole file open at fd (size bytes, by position: its offset
// stays) and tells what it holds, in memory bounded by one page. False,
// with why (the system's errno and word), when it cannot be read.
[[nodiscard]] bool scan_ogg(int fd, std::int64_t size, ogg_scan& scan, failure& why);

}  // namespace korvane
