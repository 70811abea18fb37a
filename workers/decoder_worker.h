// mirrel, the decoder worker: decodes each packet that the coordinator sends
// and returns the PCM, one decoded reply per decode request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec_holders.h"
#include "worker_service.h"

namespace korvane {

constexpr int decoded_buffer_samples = 12000;  // decoded PCM room, all channels

// The decoder worker's whole state, held for its life.
struct mirrel_state {
  worker_service service;                // ports, worker id and the socket
  opus_decoder_holder decoder;           // made on the first well-formed request; null until then
  std::int32_t sample_rate = 0;          // of the first request; every later request must carry it
  std::int32_t channels = 0;             // likewise
  std::vector<std::uint8_t> input_data;  // the received datagram, max_message_bytes
  std::vector<std::int16_t> out;         // decoded samples, decoded_buffer_samples
  reply_window window;                   // the decoded replies kept and the requests held (reply_window.h)
  double codec_cpu_seconds = 0;          // the CPU seconds its decode calls took (codec_cpu_report.h)
};

// Serves one datagram (not the kill message) of length bytes: decodes it and
// replies, or drops it as malformed. A packet that cannot be decoded is
// reported and answered with a failure reply (count = the error code, no PCM).
// A request whose reply is kept (the last one, or the last W with a window)
// gets that reply again, and the decoder does not see its packet twice; with
// a window the packets are decoded in frame_id order (serve_in_order).
// fatal when the decoder cannot be made.
request_result handle_decode_request(mirrel_state& state, const std::uint8_t* data, std::size_t length);

// The whole program on its command line. Result: its exit status.
int run_mirrel(int argc, const char* const* argv);

}  // namespace korvane
