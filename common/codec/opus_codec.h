// Making Opus codec states from the codec parameters, and coding one frame
// with them: what tessick, mirrel and lintvale all do, in one place. Nothing
// here prints: each program keeps its own failure texts.
#pragma once

#include <opus/opus.h>

#include <cstdint>

#include "codec/codec_holders.h"
#include "codec/codec_options.h"
#include "codec/codec_settings.h"

namespace korvane {

// Which step of making a codec failed.
enum class codec_step {
  none,        // the codec was made
  create,      // the library refused to create it
  bitrate,     // the encoder refused the bitrate
  complexity,  // the encoder refused the complexity
  vbr,         // the encoder refused the VBR mode
};

// What making a codec came to.
struct codec_made {
  codec_step failed = codec_step::none;  // none, or the step that failed
  int code = OPUS_OK;                    // with a failure: the library's error code (< 0), for opus_strerror
};

// Makes an encoder for params' sample_rate, channels and application and
// sets params.bitrate and options' complexity and VBR mode (options'
// bitrate, frame and application are params' already); every other setting
// stays at the library's default. On failure encoder holds nothing.
codec_made make_encoder(const parameter_list& params, const codec_options& options, opus_encoder_holder& encoder);

// Makes a decoder for params' sample_rate and channels. On failure decoder
// holds nothing.
codec_made make_decoder(const parameter_list& params, opus_decoder_holder& decoder);

// Encodes one frame of params.frame_size samples per channel (interleaved)
// into packet, at most min(params.max_packet_size, capacity) bytes. Result:
// the packet's length, or the library's error code (< 0).
int encode_frame(OpusEncoder* encoder, const parameter_list& params, const opus_int16* samples, unsigned char* packet,
                 int capacity);

// Decodes a packet of size bytes into samples, which hold at least
// params.max_frame_size x params.channels of them; forward error correction
// off. A packet of 0 bytes is a lost one: the decoder conceals
// params.max_frame_size samples per channel. Result: decoded samples per channel, or the library's error code (< 0).
int decode_packet(OpusDecoder* decoder, const parameter_list& params, const unsigned char* packet, int size,
                  opus_int16* samples);

}  // namespace korvane
