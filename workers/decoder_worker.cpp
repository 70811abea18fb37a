#include "decoder_worker.h"

#include "codec_cpu_report.h"
#include "monotonic_clock.h"
#include "opus_codec.h"
#include "protocol.h"

namespace korvane {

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
  if (is_repeated_request(state.reply, request.header)) return send_last_reply_again(state.service, state.reply);

  if (!state.decoder) {
    const codec_made made = make_decoder(params, state.decoder);
    if (made.failed != codec_step::none) {
      say("encoder-failed to create an decoder: %s\n", opus_strerror(made.code));
      return request_result::fatal;
    }
    state.sample_rate = params.sample_rate;
    state.channels = params.channels;
  }

  const double before = thread_cpu_seconds();
  const int decoded_size = decode_packet(state.decoder.get(), params, request.packet, request.size, state.out.data());
  state.codec_cpu_seconds += thread_cpu_seconds() - before;
  if (decoded_size < 0) say("Error while decoding: %d\n", decoded_size);
  // A failure reply for an undecodable packet, so that the coordinator hears of it.
  const int reply_length = write_decoded_reply(state.reply.data.data(), state.reply.data.size(), request.header,
                                               state.out.data(), decoded_size);
  send_new_reply(state.service, state.reply, request.header, reply_length);
  return request_result::served;
}

int run_mirrel(int argc, const char* const* argv) {
  mirrel_state state;
  int status = 0;
  if (!start_worker(state.service, "mirrel", decoder_role, argc, argv, status)) return status;
  state.out.assign(decoded_buffer_samples, 0);
  state.reply.data.assign(max_message_bytes, 0);
  const int end = serve_requests(
      state.service, state.input_data,
      [&state](const std::uint8_t* data, std::size_t length) { return handle_decode_request(state, data, length); });
  if (end == exit_killed) send_codec_cpu('D', state.service.args.worker_id, state.codec_cpu_seconds);
  return end;
}

}  // namespace korvane
