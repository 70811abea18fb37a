// What a file's audio is and how it goes through the codec: its source rate
// and channels, the rate it is coded at, and the coded stream the encoder is
// fed. Plain values and arithmetic, shared by the input side
// (audio_input.h), the output side (audio_output.h) and whoever drives
// them frame by frame.
//
// The coded stream: 16-bit signed little-endian PCM, channels interleaved,
// at coding_rate, coded_bytes long, followed by as many zero bytes as the
// frames ask for. Frame k covers bytes k x F up to (k + 1) x F of it, F the
// frame bytes of coding_parameters (of the frame duration the codec options
// give). A raw input is its own coded stream, byte for byte.
//
// Opus codes 8, 12, 16, 24 and 48 kHz natively: such a source is coded at
// its own rate. Any other rate is resampled to 48 kHz on the way in and back
// to the source's rate on the way out.
#pragma once

#include <cstdint>
#include <string>

#include "codec/codec_options.h"
#include "codec/codec_settings.h"

namespace korvane {

struct audio_shape {
  bool raw = true;                   // headerless PCM taken as it stands (48 kHz stereo 16-bit)
  std::string format = "raw";        // for reports and messages: "raw", "WAV", "FLAC", "Ogg Opus", ...
  std::int32_t source_rate = 48000;  // the source's samples per second per channel
  std::int32_t channels = 2;         // 1 or 2
  std::int32_t coding_rate = 48000;  // samples per second per channel the codec runs at (coding_rate_for)
  std::int64_t source_frames = 0;    // samples per channel at source_rate; raw: size / 4, rounded down
  std::int64_t coded_bytes = 0;      // bytes of the coded stream before its zeros; raw: the file's size
  codec_options codec;               // the run's codec settings: the frame's duration, application, bitrate, ...
};

// The rate a source of rate samples per second is coded at: rate itself when
// Opus codes it (8000, 12000, 16000, 24000, 48000), 48000 otherwise.
std::int32_t coding_rate_for(std::int32_t rate);

// The shape of a raw input of size bytes (> 0).
audio_shape raw_shape(std::int64_t size);

// The shape of a decoded source: rate (> 0) and channels (1 or 2), frames
// samples per channel (>= 0), format its name. coded_bytes is
// ceil(frames x coding_rate / rate) samples per channel.
audio_shape decoded_shape(const std::string& format, std::int32_t rate, std::int32_t channels, std::int64_t frames);

// The codec parameters of a shape: codec_settings with its coding rate and
// channels, and its codec's frame duration (frame_size = coding_rate x
// frame_us / 1000000, which is also the largest decode asked for),
// application and bitrate. raw_shape with the default codec gives
// codec_settings itself.
parameter_list coding_parameters(const audio_shape& shape);

// The samples per channel the encoder holds back before its first input
// sample comes out of the decoder, at rate (one of the Opus rates): 2.5 ms
// of lookahead, and for every application but restricted low delay 4 ms of
// delay compensation besides, rate / 400 + rate / 250 (312 at 48 kHz). It is
// what OPUS_GET_LOOKAHEAD gives, and the pre-skip of an Ogg Opus file.
std::int32_t encoder_lookahead(std::int32_t rate, std::int32_t application);

// Frames a shape is coded in. Unaligned (a raw output without --align):
// the coded stream's bytes in whole frames, the last one padded,
// ceil(coded_bytes / F). Aligned: enough for the decoder to give back every
// coded sample after the lookahead too, ceil((coded_bytes + L) / F), L the
// lookahead's bytes: at most one frame more.
std::int32_t coded_frame_count(const audio_shape& shape, bool aligned);

// Bytes of the coded stream's lookahead: encoder_lookahead x channels x 2.
std::int64_t lookahead_bytes(const audio_shape& shape);

// Bytes a PCM output of the shape holds, at its source rate and channels:
// a raw input's size (odd ones too), source_frames x channels x 2 otherwise.
std::int64_t pcm_output_bytes(const audio_shape& shape);

// A file's length as a display counts it: bytes of 48 kHz stereo frames
// (settings_frame_bytes a frame), whatever its own frames hold, so that its
// bar fills as its frames go.
std::int64_t display_bytes(const audio_shape& shape);

// Seconds of audio the source holds: source_frames / source_rate; a raw
// input's bytes over 48000 x 2 x 2.
double audio_seconds(const audio_shape& shape);

}  // namespace korvane
