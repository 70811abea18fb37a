/*
 * Turns decode requests into PCM replies over a single mirrel_state. Each datagram first passes
 * checks that touch neither decoder nor window, then goes to serve_in_order, which calls back into
 * the decoding step once the frame's turn has come. The first request decoded makes the decoder,
 * and datagrams arriving afterwards must match its sample rate and channel count. The decoding
 * step writes straight into the state's buffers, so run_mirrel sizes them before it reads any
 * datagram.
 */
#include "decoder_worker.h"

#include "base/monotonic_clock.h"
#include "codec/opus_codec.h"
#include "wire/codec_cpu_report.h"
#include "wire/protocol.h"

namespace korvane {

namespace {

// Decodes the well-formed decode request of length bytes whose turn has
// come and sends its reply, kept in reply.
request_result code_decode_request(mirrel_state& state, const std::uint8_t* data, std::size_t length,
                                   kept_reply& reply) {
  // Parsed again because a held request is stored as raw bytes, so no view of it survives from
  // arrival.
  decode_request_view request;
  if (!parse_decode_request(data, length, request)) return request_result::dropped;  // checked on arrival
  const parameter_list& params = request.header.params;
  if (!state.decoder) {
    const codec_made made = make_decoder(params, state.decoder);
    if (made.failed != codec_step::none) {
      say("encoder-failed to create an decoder: %s\n", opus_strerror(made.code));
      return request_result::fatal;
    }
    // Set only after the decoder was made, so a failed creation leaves no shape to compare
    // requests with.
    state.sample_rate = params.sample_rate;
    state.channels = params.channels;
  }
  const double before = thread_cpu_seconds();
  const int decoded_size = decode_packet(state.decoder.get(), params, request.packet, request.size, state.out.data());
  state.codec_cpu_seconds += thread_cpu_seconds() - before;
  if (decoded_size < 0) say("Error while decoding: %d\n", decoded_size);
  // A failure reply for an undecodable packet, so that the coordinator hears of it.
  const int reply_length =
      write_decoded_reply(reply.data.data(), reply.data.size(), request.header, state.out.data(), decoded_size);
  // A failure reply is kept like any other and counts as served, so a repeat gets the same bytes
  // and the window moves past the frame.
  send_new_reply(state.service, reply, request.header, reply_length);
  return request_result::served;
}

}  // namespace

request_result handle_decode_request(mirrel_state& state, const std::uint8_t* data, std::size_t length) {
  decode_request_view request;
  if (!parse_decode_request(data, length, request))
    return drop_request(state.service, length, "not a well-formed decode request");
  const parameter_list& params = request.header.params;
  // The reply must hold max_frame_size samples per channel whatever the packet holds.
  if (params.channels < 1 || static_cast<std::int64_t>(params.max_frame_size) * params.channels > max_reply_samples)
    return drop_request(state.service, length, "max_frame_size x channels exceeds 5979 samples");
  if (state.decoder && (params.sample_rate != state.sample_rate || params.channels != state.channels))
    return drop_request(state.service, length, "sample_rate or channels differ from the first request's");
  return serve_in_order(state.service, state.window, request.header, data, length,
                        [&state](const std::uint8_t* bytes, std::size_t size, kept_reply& reply) {
                          return code_decode_request(state, bytes, size, reply);
                        });
}

int run_mirrel(int argc, const char* const* argv) {
  mirrel_state state;
  int status = 0;
  if (!start_worker(state.service, "mirrel", decoder_role, argc, argv, status)) return status;
  // The ready message has already gone out by now; a request that arrives meanwhile waits in the
  // bound socket. The window depth is known only after start_worker.
  state.out.assign(decoded_buffer_samples, 0);
  make_reply_window(state.window, state.service.window);
  const int end = serve_requests(
      state.service, state.input_data,
      [&state](const std::uint8_t* data, std::size_t length) { return handle_decode_request(state, data, length); });
  // The CPU total is reported only after a kill message, not after a receive failure or a fatal
  // request.
  if (end == exit_killed) send_codec_cpu('D', state.service.args.worker_id, state.codec_cpu_seconds);
  return end;
}

}  // namespace korvane
