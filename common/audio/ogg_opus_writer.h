// Opus packets into an Ogg Opus file (RFC 7845), page by page through libogg.
//
// Byte layout. The first page holds the identification header alone
// (beginning of stream set, granule position 0), 19 bytes:
//   "OpusHead"        8 bytes of magic
//   version           u8, 1
//   channel count     u8, 1 or 2
//   pre-skip          u16 LE, samples at 48 kHz the decoder drops first
//   input sample rate u32 LE, the source's rate (informative; playback is at 48 kHz)
//   output gain       i16 LE, 0
//   mapping family    u8, 0 (mono or stereo, no table)
// The second page holds the comment header alone (granule position 0):
//   "OpusTags"        8 bytes of magic
//   vendor length     u32 LE, then the vendor string (the libopus version)
//   comment count     u32 LE, then per comment its u32 LE length and its
//                     "NAME=value" bytes (ENCODER=the program and version)
// Then the audio packets, one per frame, as many to a page as libogg
// puts there. A page's granule position is that of the last packet ending
// on it: pre-skip plus the samples (at 48 kHz) up to that packet's end;
// the last packet (end of stream set) gets pre-skip plus the source's
// length at 48 kHz, less than its packets' end: the end trimming that cuts
// the decoded stream to the input's duration.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <string>

#include "base/failure.h"
#include "files/file_stream.h"

namespace korvane {

// What the two headers say, and how long the stream is.
struct ogg_opus_header {
  std::int32_t channels = 2;           // 1 or 2
  std::int32_t pre_skip = 312;         // samples at 48 kHz: the encoder's lookahead
  std::int32_t input_rate = 48000;     // the source's samples per second
  std::int64_t length = 0;             // the stream's samples per channel at 48 kHz, after the pre-skip
  std::int32_t packet_samples = 2880;  // samples at 48 kHz in every packet: the frame's duration (2880: 60 ms)
  std::string vendor;                  // "libopus 1.3.1"
  std::string encoder;                 // the ENCODER comment's value: "lintvale 1.0.0"
  std::int32_t serial = 0;             // the stream's serial number
};

// A stream in the making.
struct ogg_opus_writer {
  ogg_stream_state stream{};        // libogg's state; cleared by end_ogg_opus
  bool begun = false;               // stream holds libogg's allocations
  ogg_opus_header header;           // as begun
  std::int64_t packets = 0;         // audio packets taken
  std::int64_t packets_in_all = 0;  // audio packets the stream is to hold
  ogg_opus_writer() = default;
  ogg_opus_writer(const ogg_opus_writer&) = delete;
  ogg_opus_writer& operator=(const ogg_opus_writer&) = delete;
  ~ogg_opus_writer();
};

// A serial number for the stream of an output named name: the same name,
// the same number, so that two runs write the same bytes.
std::int32_t ogg_serial_for(const std::string& name);

// Starts the stream of packets_in_all (>= 1) packets and writes its two
// header pages to out. False, with why (errno in code), when a write fails.
[[nodiscard]] bool begin_ogg_opus(ogg_opus_writer& writer, const ogg_opus_header& header, std::int64_t packets_in_all,
                                  output_file& out, failure& why);

// Takes the next audio packet (bytes > 0) and writes the pages it fills.
// The packets_in_all-th one ends the stream and its last page is written.
// False, with why, when a write fails or a packet comes past the last.
[[nodiscard]] bool add_ogg_opus_packet(ogg_opus_writer& writer, const std::uint8_t* packet, std::size_t bytes,
                                       output_file& out, failure& why);

// Releases libogg's state.
void end_ogg_opus(ogg_opus_writer& writer);

}  // namespace korvane
