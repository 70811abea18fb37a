// What a WAV's or an AIFF's header declares of its length, beside what its
// data really holds. libsndfile takes no more samples than the file holds,
// so a recording cut short decodes to its real end; its header's claim is
// what tells that it was cut. A WAV whose sizes are 0 (a recorder that
// never came to write them) is read by libsndfile as no samples at all;
// where its data chunk is known, its real length is the rest of the file.
//
// Layouts read (little-endian for RIFF, big-endian for IFF):
//   WAV:  "RIFF" u32 size "WAVE", chunks (4-byte id, u32 length, body padded
//         to even); "fmt " holds u16 block align at byte 12 of its body;
//         "data" holds the samples, its length the declared bytes.
//   AIFF: "FORM" u32 size "AIFF"/"AIFC", chunks; "COMM" holds u16 channels,
//         then u32 sample frames, the declared length.
#pragma once

#include <cstdint>

namespace korvane {

struct header_length {
  std::int64_t declared_frames = -1;  // samples per channel the header declares; -1: none, or not read
  bool wav_without_length = false;    // a WAV whose data chunk declares 0 bytes with data after it
  std::int64_t riff_size_at = 4;      // a WAV's: byte offset of the RIFF size field
  std::int64_t data_size_at = 0;      // a WAV's: byte offset of the data chunk's length field
  std::int64_t data_bytes = 0;        // with wav_without_length: the bytes after the data chunk's header,
                                      // whole sample frames only
};

// Reads the header of the WAV or AIFF open at fd (size bytes, by position:
// the offset stays), following its chunks through its first 4 MiB. A file
// that is neither, or whose header breaks off, gives declared_frames -1.
header_length read_header_length(int fd, std::int64_t size);

}  // namespace korvane
