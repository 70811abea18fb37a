// Where a FLAC file's audio really ends. Its STREAMINFO block declares a
// length, which a file cut short (a copy that stopped, a download broken
// off) no longer holds, and which a streaming encoder leaves at 0 for
// "unknown". The frames themselves tell: each frame's header gives its
// first sample's number and its block size, and a frame counts only when
// its checksum holds, so the end of the last whole frame is the end of the
// audio there is. It is found by decoding the metadata and then only the
// file's tail (libFLAC finds the first frame there by its sync code), not
// the whole file.
#pragma once

#include <cstdint>

#include "base/failure.h"

namespace korvane {

// What a FLAC file's start and end tell of its length.
struct flac_length {
  std::int64_t declared = 0;  // STREAMINFO's total samples per channel; 0: not told
  std::int64_t frames = 0;    // samples per channel up to the end of its last whole frame; 0: no whole frame
};

// Reads the FLAC stream that starts at byte stream_start of the file open
// at fd (size bytes; "fLaC" there, an ID3v2 tag before it skipped by the
// caller), by position: the descriptor's offset stays. False, with why
// ("its metadata blocks are cut short", the system's word for a read error),
// when its metadata cannot be read.
[[nodiscard]] bool read_flac_length(int fd, std::int64_t stream_start, std::int64_t size, flac_length& length,
                                    failure& why);

}  // namespace korvane
