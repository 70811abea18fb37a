#include "audio/flac_end.h"

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane {

namespace {

struct flac_decoder_deleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// The bytes libFLAC is given: the stream's start up to the end of its
// metadata, then the file from tail on (or, with tail at or before the
// metadata's end, the whole stream).
struct tail_view {
  int fd = -1;                    // the file
  std::int64_t start = 0;         // where the stream begins ("fLaC")
  std::int64_t metadata_end = 0;  // just past its last metadata block
  std::int64_t tail = 0;          // where the part read after the metadata begins
  std::int64_t size = 0;          // the file's length
  std::int64_t at = 0;            // the next byte to give, as a position in the file
  bool read_failed = false;       // a read was refused by the system
  int read_errno = 0;             // its errno
  std::int64_t end = -1;          // the end of the last whole frame seen (samples per channel); -1: none
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  tail_view& view = *static_cast<tail_view*>(data);
  if (view.at == view.metadata_end && view.tail > view.at) view.at = view.tail;
  const std::int64_t stop = view.at < view.metadata_end ? view.metadata_end : view.size;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(*bytes), stop - view.at));
  if (want == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  ssize_t got;
  do got = pread(view.fd, buffer, want, static_cast<off_t>(view.at));
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    view.read_failed = true;
    view.read_errno = errno;
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = static_cast<std::size_t>(got);
  view.at += got;
  return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus take_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const[], void* data) {
  tail_view& view = *static_cast<tail_view*>(data);
  // libFLAC has turned a frame number into a sample number by STREAMINFO's block size.
  if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
    view.end = std::max<std::int64_t>(
        view.end, static_cast<std::int64_t>(frame->header.number.sample_number) + frame->header.blocksize);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// A frame that fails its checksum, or bytes that are no frame (the cut
// where the tail begins among them): not counted, nothing more to do.
void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

bool read_at(int fd, std::int64_t at, unsigned char* into, std::size_t length, failure& why) {
  while (length > 0) {
    const ssize_t got = pread(fd, into, length, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = {errno, std::strerror(errno)};
      return false;
    }
    if (got == 0) {
      why = {0, "its metadata blocks are cut short"};
      return false;
    }
    into += got;
    at += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// Decodes what view gives; view.end tells the end of the last whole frame.
bool decode_view(tail_view& view, failure& why) {
  std::unique_ptr<FLAC__StreamDecoder, flac_decoder_deleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) {
    why = {ENOMEM, std::strerror(ENOMEM)};
    return false;
  }
  view.at = view.start;
  view.end = -1;
  if (FLAC__stream_decoder_init_stream(decoder.get(), read_bytes, nullptr, nullptr, nullptr, nullptr, take_frame,
                                       nullptr, note_error, &view) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    why = {ENOMEM, std::strerror(ENOMEM)};
    return false;
  }
  (void)FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  FLAC__stream_decoder_finish(decoder.get());
  if (view.read_failed) {
    why = {view.read_errno, std::strerror(view.read_errno)};
    return false;
  }
  return true;
}

}  // namespace

bool read_flac_length(int fd, std::int64_t stream_start, std::int64_t size, flac_length& length, failure& why) {
  length = flac_length();
  // "fLaC", then metadata blocks (a header of 4 bytes: the last block's
  // flag and the type in its first byte, then a 24-bit big-endian length),
  // STREAMINFO first.
  std::int64_t at = stream_start + 4;
  std::uint32_t max_frame_bytes = 0;
  for (bool last = false; !last;) {
    unsigned char header[4];
    if (!read_at(fd, at, header, sizeof header, why)) return false;
    last = (header[0] & 0x80) != 0;
    const std::int64_t body = static_cast<std::int64_t>(header[1]) << 16 | header[2] << 8 | header[3];
    if ((header[0] & 0x7F) == 0 && body >= 34) {
      unsigned char info[18];
      if (!read_at(fd, at + 4, info, sizeof info, why)) return false;
      max_frame_bytes = static_cast<std::uint32_t>(info[7]) << 16 | info[8] << 8 | info[9];
      // 20 bits of rate, 3 of channels, 5 of bits per sample, then 36 of total samples.
      length.declared = static_cast<std::int64_t>(info[13] & 0x0F) << 32 | static_cast<std::int64_t>(info[14]) << 24 |
                        info[15] << 16 | info[16] << 8 | info[17];
    }
    at += 4 + body;
    if (at > size) {
      why = {0, "its metadata blocks are cut short"};
      return false;
    }
  }
  tail_view view;
  view.fd = fd;
  view.start = stream_start;
  view.metadata_end = at;
  view.size = size;
  // Room for a few of the largest frames it declares; more when none is whole there.
  std::int64_t tail_bytes = std::max<std::int64_t>(256 * 1024, 4 * static_cast<std::int64_t>(max_frame_bytes));
  for (;;) {
    view.tail = std::max(view.metadata_end, size - tail_bytes);
    if (!decode_view(view, why)) return false;
    if (view.end >= 0 || view.tail == view.metadata_end) break;
    tail_bytes *= 4;
  }
  length.frames = std::max<std::int64_t>(view.end, 0);
  return true;
}

}  // namespace korvane
