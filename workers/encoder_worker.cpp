#include "encoder_worker.h"

#include "base/monotonic_clock.h"
#include "codec/opus_codec.h"
#include "wire/codec_cpu_report.h"

namespace korvane {

namespace {

// Makes the encoder for the first request's parameters. False, reported, on failure.
bool start_encoder(tessick_state& state, const parameter_list& params) {
  const codec_made made = make_encoder(params, state.options, state.encoder);
  if (made.failed == codec_step::create) {
    say("failed to create an encoder: %s\n", opus_strerror(made.code));
    return false;
  }
  if (made.failed == codec_step::bitrate) {
    say("failed to set the bitrate (%d): %s\n", params.bitrate, opus_strerror(made.code));
    return false;
  }
  if (made.failed == codec_step::complexity) {
    say("failed to set the complexity (%d): %s\n", state.options.complexity, opus_strerror(made.code));
    return false;
  }
  if (made.failed == codec_step::vbr) {
    say("failed to set the VBR mode (%s): %s\n", vbr_name(state.options.vbr), opus_strerror(made.code));
    return false;
  }
  state.sample_rate = params.sample_rate;
  state.channels = params.channels;
  return true;
}

}  // namespace

namespace {

// Codes the well-formed encode request of length bytes whose turn has come
// and sends its reply, kept in reply.
request_result code_encode_request(tessick_state& state, const std::uint8_t* data, std::size_t length,
                                   kept_reply& reply) {
  encode_request_view request;
  if (!parse_encode_request(data, length, request)) return request_result::dropped;  // checked on arrival
  const parameter_list& params = request.header.params;
  if (!state.encoder && !start_encoder(state, params)) return request_result::fatal;
  get_samples(request.pcm, static_cast<std::size_t>(request.samples), state.in.data());
  const double before = thread_cpu_seconds();
  const int packet_bytes =
      encode_frame(state.encoder.get(), params, state.in.data(), state.packet.data(), max_reply_packet_bytes);
  state.codec_cpu_seconds += thread_cpu_seconds() - before;
  if (packet_bytes < 0) say("Error while encoding: %d\n", packet_bytes);
  // A failure reply for a frame that cannot be coded, so that the coordinator hears of it.
  const int reply_length =
      write_encoded_reply(reply.data.data(), reply.data.size(), request.header, state.packet.data(), packet_bytes);
  send_new_reply(state.service, reply, request.header, reply_length);
  return request_result::served;
}

}  // namespace

request_result handle_encode_request(tessick_state& state, const std::uint8_t* data, std::size_t length) {
  encode_request_view request;
  if (!parse_encode_request(data, length, request))
    return drop_request(state.service, length, "not a well-formed encode request");
  const parameter_list& params = request.header.params;
  if (state.encoder && (params.sample_rate != state.sample_rate || params.channels != state.channels))
    return drop_request(state.service, length, "sample_rate or channels differ from the first request's");
  return serve_in_order(state.service, state.window, request.header, data, length,
                        [&state](const std::uint8_t* bytes, std::size_t size, kept_reply& reply) {
                          return code_encode_request(state, bytes, size, reply);
                        });
}

int run_tessick(int argc, const char* const* argv) {
  tessick_state state;
  int status = 0;
  // Settings that cannot be had end the worker before it says it is ready:
  // coding with others would give other bytes without a word.
  failure refused;
  if (!codec_options_from_environment(state.options, refused)) {
    say("tessick: %s\n", refused.text.c_str());
    return exit_usage;
  }
  if (!start_worker(state.service, "tessick", encoder_role, argc, argv, status)) return status;
  state.in.assign(max_request_samples, 0);
  state.packet.assign(max_reply_packet_bytes, 0);
  make_reply_window(state.window, state.service.window);
  const int end = serve_requests(
      state.service, state.input_data,
      [&state](const std::uint8_t* data, std::size_t length) { return handle_encode_request(state, data, length); });
  if (end == exit_killed) send_codec_cpu('E', state.service.args.worker_id, state.codec_cpu_seconds);
  return end;
}

}  // namespace korvane
