/*
 * Builds libopus encoder and decoder states from the codec parameters and passes single frames
 * through them. Both makers create the state in the caller's holder; an encoder is then configured
 * one setting at a time, and the first refusal empties the holder and comes back as the step with
 * its code. The frame calls borrow the raw state, which carries the stream's history, so a
 * stream's frames must go through one state in order. Their results below 0 are left to the
 * caller.
 */
#include "codec/opus_codec.h"

#include <algorithm>

namespace korvane {

static_assert(codec_settings.application == OPUS_APPLICATION_AUDIO, "the run's settings use the general-audio mode");
static_assert(application_audio == OPUS_APPLICATION_AUDIO && application_voip == OPUS_APPLICATION_VOIP &&
                  application_lowdelay == OPUS_APPLICATION_RESTRICTED_LOWDELAY,
              "the options' application codes are Opus's");

namespace {

// A failure of step: code, or an allocation failure when the library gave
// nothing without saying why.
codec_made refused(codec_step step, int code) { return {step, code < 0 ? code : OPUS_ALLOC_FAIL}; }

}  // namespace

codec_made make_encoder(const parameter_list& params, const codec_options& options, opus_encoder_holder& encoder) {
  int error = OPUS_OK;
  encoder.reset(opus_encoder_create(params.sample_rate, params.channels, params.application, &error));
  if (error < 0 || !encoder) {
    encoder.reset();
    return refused(codec_step::create, error);
  }
  error = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(params.bitrate));
  if (error < 0) {
    encoder.reset();
    return refused(codec_step::bitrate, error);
  }
  error = opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(options.complexity));
  if (error < 0) {
    encoder.reset();
    return refused(codec_step::complexity, error);
  }
  // libopus has two switches here, VBR and its constraint: cbr sets 0 and 0, cvbr 1 and 1, vbr 1
  // and 0. The constraint is on by default, so plain vbr must clear it.
  error = opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(options.vbr == vbr_mode::cbr ? 0 : 1));
  if (error >= 0)
    error = opus_encoder_ctl(encoder.get(), OPUS_SET_VBR_CONSTRAINT(options.vbr == vbr_mode::cvbr ? 1 : 0));
  if (error < 0) {
    encoder.reset();
    return refused(codec_step::vbr, error);
  }
  return {};
}

codec_made make_decoder(const parameter_list& params, opus_decoder_holder& decoder) {
  int error = OPUS_OK;
  decoder.reset(opus_decoder_create(params.sample_rate, params.channels, &error));
  if (error < 0 || !decoder) {
    decoder.reset();
    return refused(codec_step::create, error);
  }
  return {};
}

int encode_frame(OpusEncoder* encoder, const parameter_list& params, const opus_int16* samples, unsigned char* packet,
                 int capacity) {
  // The smaller limit keeps the encoder inside packet: with max_packet_size 5760 and capacity 1500
  // it may write 1500 bytes.
  return opus_encode(encoder, samples, params.frame_size, packet, std::min(params.max_packet_size, capacity));
}

int decode_packet(OpusDecoder* decoder, const parameter_list& params, const unsigned char* packet, int size,
                  opus_int16* samples) {
  return opus_decode(decoder, packet, size, samples, params.max_frame_size, 0);
}

}  // namespace korvane
