#include "encoder_worker.h"

#include <algorithm>

namespace {

// Makes the encoder for the first request's parameters. False, reported, on failure.
bool make_encoder(tessick_state& state, const parameter_list& params) {
  int error = 0;
  state.encoder.reset(opus_encoder_create(params.sample_rate, params.channels, params.application, &error));
  if (error < 0 || !state.encoder) {
    say("failed to create an encoder: %s\n", opus_strerror(error));
    state.encoder.reset();
    return false;
  }
  error = opus_encoder_ctl(state.encoder.get(), OPUS_SET_BITRATE(params.bitrate));
  if (error < 0) {
    say("failed to set the bitrate (%d): %s\n", params.bitrate, opus_strerror(error));
    state.encoder.reset();
    return false;
  }
  state.sample_rate = params.sample_rate;
  state.channels = params.channels;
  return true;
}

}  // namespace

request_result handle_encode_request(tessick_state& state, const std::uint8_t* data, std::size_t length) {
  encode_request_view request;
  if (!parse_encode_request(data, length, request))
    return drop_request(state.service, length, "not a well-formed encode request");
  const parameter_list& params = request.header.params;
  if (state.encoder && (params.sample_rate != state.sample_rate || params.channels != state.channels))
    return drop_request(state.service, length, "sample_rate or channels differ from the first request's");
  if (is_repeated_request(state.reply, request.header)) return send_last_reply_again(state.service, state.reply);
  if (!state.encoder && !make_encoder(state, params)) return request_result::fatal;

  get_samples(request.pcm, static_cast<std::size_t>(request.samples), state.in.data());
  const opus_int32 limit = std::min(params.max_packet_size, static_cast<std::int32_t>(max_reply_packet_bytes));
  const opus_int32 nbBytes =
      opus_encode(state.encoder.get(), state.in.data(), params.frame_size, state.packet.data(), limit);
  if (nbBytes < 0) say("Error while encoding: %d\n", nbBytes);
  // A failure reply for a frame that cannot be coded, so that the coordinator hears of it.
  const int reply_length = write_encoded_reply(state.reply.data.data(), state.reply.data.size(),
                                               request.header, state.packet.data(), nbBytes);
  send_new_reply(state.service, state.reply, request.header, reply_length);
  return request_result::served;
}

int run_tessick(int argc, const char* const* argv) {
  tessick_state state;
  const int status = start_worker(state.service, "tessick", encoder_role, argc, argv);
  if (status >= 0) return status;
  state.in.assign(max_request_samples, 0);
  state.packet.assign(max_reply_packet_bytes, 0);
  state.reply.data.assign(max_message_bytes, 0);
  return serve_requests(state.service, state.input_data, [&state](const std::uint8_t* data, std::size_t length) {
    return handle_encode_request(state, data, length);
  });
}
