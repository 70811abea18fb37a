/*
 * Works out from a source's size or rate how long its coded stream is, how many codec frames it
 * takes and how long its output will be. raw_shape or decoded_shape makes the shape with default
 * codec options; the run's own must be put into shape.codec before the frame functions are called,
 * since these derive their sizes through coding_parameters.
 */
#include "codec/audio_shape.h"

namespace korvane {

namespace {

constexpr std::int64_t raw_bytes_per_frame = 4;  // 16-bit stereo

}  // namespace

std::int32_t coding_rate_for(std::int32_t rate) {
  switch (rate) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000:
      return rate;
    default:
      return 48000;
  }
}

audio_shape raw_shape(std::int64_t size) {
  audio_shape shape;
  shape.source_frames = size / raw_bytes_per_frame;
  shape.coded_bytes = size;
  return shape;
}

audio_shape decoded_shape(const std::string& format, std::int32_t rate, std::int32_t channels, std::int64_t frames) {
  audio_shape shape;
  shape.raw = false;
  shape.format = format;
  shape.source_rate = rate;
  shape.channels = channels;
  shape.coding_rate = coding_rate_for(rate);
  shape.source_frames = frames;
  // Rounded up: a resampled stream ends no earlier than its source.
  const std::int64_t coded_frames = rate == shape.coding_rate ? frames : (frames * shape.coding_rate + rate - 1) / rate;
  // One stereo sample at 44100 gives (48000 + 44099) / 44100 = 2 coded ones, so 8 bytes.
  shape.coded_bytes = coded_frames * channels * 2;
  return shape;
}

parameter_list coding_parameters(const audio_shape& shape) {
  parameter_list params = codec_settings;
  params.sample_rate = shape.coding_rate;
  params.channels = shape.channels;
  // Widened to 64 bits because 48000 x 60000 is 2880000000, past a 32-bit int; the result is 2880
  // samples.
  params.frame_size =
      static_cast<std::int32_t>(static_cast<std::int64_t>(shape.coding_rate) * shape.codec.frame_us / 1000000);
  params.max_frame_size = params.frame_size;
  params.application = shape.codec.application;
  params.bitrate = shape.codec.bitrate;
  return params;
}

std::int32_t encoder_lookahead(std::int32_t rate, std::int32_t application) {
  return application == application_lowdelay ? rate / 400 : rate / 400 + rate / 250;
}

std::int64_t lookahead_bytes(const audio_shape& shape) {
  return static_cast<std::int64_t>(encoder_lookahead(shape.coding_rate, shape.codec.application)) * shape.channels * 2;
}

std::int32_t coded_frame_count(const audio_shape& shape, bool aligned) {
  const std::int32_t frame = frame_bytes(coding_parameters(shape));
  // With 60 ms stereo frames at 48 kHz, 11520 bytes fill one frame; aligned, 312 x 4 = 1248 more
  // bytes make it two.
  return frame_count(shape.coded_bytes + (aligned ? lookahead_bytes(shape) : 0), frame);
}

std::int64_t pcm_output_bytes(const audio_shape& shape) {
  return shape.raw ? shape.coded_bytes : shape.source_frames * shape.channels * 2;
}

double audio_seconds(const audio_shape& shape) {
  if (shape.raw) return static_cast<double>(shape.coded_bytes) / (48000.0 * raw_bytes_per_frame);
  return static_cast<double>(shape.source_frames) / shape.source_rate;
}

std::int64_t display_bytes(const audio_shape& shape) {
  const std::int32_t frame = frame_bytes(coding_parameters(shape));
  // Multiplied before dividing, so the ratio of the frame sizes is not cut to a whole number.
  return shape.coded_bytes * settings_frame_bytes / frame;
}

}  // namespace korvane
