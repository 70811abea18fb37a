// tessick, the encoder worker: codes each frame that the coordinator sends as
// one Opus packet, one encoded reply per encode request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec_holders.h"
#include "codec/codec_options.h"
#include "wire/protocol.h"
#include "worker_service.h"

namespace korvane {

// The encoder worker's whole state, held for its life.
struct tessick_state {
  worker_service service;                // ports, worker id and the socket
  opus_encoder_holder encoder;           // made on the first well-formed request; null until then
  std::int32_t sample_rate = 0;          // of the first request; every later request must carry it
  std::int32_t channels = 0;             // likewise
  std::vector<std::uint8_t> input_data;  // the received datagram, max_message_bytes
  std::vector<std::int16_t> in;          // the frame's samples, max_request_samples
  std::vector<std::uint8_t> packet;      // the encoded packet, max_reply_packet_bytes
  reply_window window;                   // the encoded replies kept and the requests held (reply_window.h)
  codec_options options;                 // complexity and VBR mode, from the environment korvane gives
  double codec_cpu_seconds = 0;          // the CPU seconds its encode calls took (codec_cpu_report.h)
};

// Serves one datagram (not the kill message) of length bytes: encodes it and
// replies, or drops it as malformed. The first request makes the encoder
// from its sample_rate, channels and application and sets its bitrate, and
// options' complexity and VBR mode; every other setting stays at the
// library's default. A frame that cannot be
// encoded is reported and answered with a failure reply (size = the error
// code, no packet). A request whose reply is kept (the last one, or the last
// W with a window) gets that reply again, and the encoder does not see its
// frame twice; with a window the frames are coded in frame_id order
// (serve_in_order). fatal when the encoder cannot be made or set up.
request_result handle_encode_request(tessick_state& state, const std::uint8_t* data, std::size_t length);

// The whole program on its command line. Result: its exit status.
int run_tessick(int argc, const char* const* argv);

}  // namespace korvane
