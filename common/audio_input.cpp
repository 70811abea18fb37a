#include "audio_input.h"

#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "file_store.h"
#include "input_format.h"
#include "name_escape.h"
#include "pcm_samples.h"

namespace korvane {

void sndfile_deleter::operator()(sf_private_tag* file) const { sf_close(file); }

sf_private_tag* open_sndfile_on(int fd, int mode, SF_INFO& info) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return sf_open_fd(own, mode, &info, SF_TRUE);
}

namespace {

// Source samples per channel taken from the decoder at one call.
constexpr std::size_t decode_frames = 4096;

// libsndfile keeps the reason of a failed open in one variable of its own,
// and its MP3 decoder fills mpg123's tables at each open: one open at a time.
std::mutex open_lock;

failure input_failure(const std::string& path, int code, const std::string& why) {
  return failure{code, "cannot read input " + escaped_name(path) + ": " + why};
}

// A library's sentence as the end of a line: no final full stop.
std::string clause(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The name reports give libsndfile's format, by its container and codec.
std::string format_name(int format) {
  const int major = format & SF_FORMAT_TYPEMASK, minor = format & SF_FORMAT_SUBMASK;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "WAV";
    case SF_FORMAT_RF64:
      return "RF64";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_OGG:
      return minor == SF_FORMAT_VORBIS ? "Ogg Vorbis" : minor == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg FLAC";
    case SF_FORMAT_MPEG:
      return minor == SF_FORMAT_MPEG_LAYER_I ? "MP1" : minor == SF_FORMAT_MPEG_LAYER_II ? "MP2" : "MP3";
    default: {
      SF_FORMAT_INFO info{};
      info.format = major;
      if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
      return "audio";
    }
  }
}

bool open_container(audio_input& input, const char* seen, const codec_options& codec, failure& why) {
  SF_INFO info{};
  SNDFILE* opened = nullptr;
  std::string reason;
  {
    const std::lock_guard<std::mutex> held(open_lock);
    errno = 0;
    opened = open_sndfile_on(input.file.fd.fd, SFM_READ, info);
    if (opened == nullptr)
      reason = clause(errno == EMFILE || errno == ENFILE ? std::strerror(errno) : sf_strerror(nullptr));
  }
  if (opened == nullptr) {
    why = input_failure(input.path, 0, std::string(seen) + " that cannot be decoded (" + reason + ")");
    return false;
  }
  input.decoder.reset(opened);
  const std::string name = format_name(info.format);
  if (info.channels < 1 || info.channels > 2) {
    why = input_failure(
        input.path, 0,
        "a " + name + " file of " + std::to_string(info.channels) + " channels (only mono and stereo are coded)");
    return false;
  }
  if (info.samplerate < 1) {
    why = input_failure(input.path, 0, "a " + name + " file of no sample rate");
    return false;
  }
  if (info.frames <= 0 || info.frames == SF_COUNT_MAX) {
    why = input_failure(input.path, 0, "a " + name + " file with no samples");
    return false;
  }
  input.shape = decoded_shape(name, info.samplerate, info.channels, info.frames);
  input.shape.codec = codec;
  // The frame index of the workers' messages counts as far as for raw input.
  const std::int32_t frame = frame_bytes(coding_parameters(input.shape));
  if (input.shape.coded_bytes + lookahead_bytes(input.shape) > max_stream_input_bytes(frame)) {
    why = input_failure(input.path, EFBIG, "longer than " + std::to_string(INT32_MAX) + " frames");
    return false;
  }
  if (input.shape.source_rate != input.shape.coding_rate) {
    failure refused;
    if (!make_resampler(input.shape.source_rate, input.shape.coding_rate, input.shape.channels,
                        input.shape.coded_bytes / (2 * input.shape.channels), input.to_coding, refused)) {
      why = input_failure(input.path, 0, refused.text);
      return false;
    }
  }
  input.decoded.resize(decode_frames * static_cast<std::size_t>(info.channels));
  return true;
}

// The raw input's bytes from the position on, as lintvale and korvane have
// always read them.
bool read_raw(audio_input& input, std::uint8_t* dest, std::size_t length, failure& why) {
  const std::int64_t left = input.shape.coded_bytes - input.position;
  const std::size_t count = left <= 0 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(left, length));
  if (count > 0) {
    // Grown, shrunk or removed, the output would not be the input's transcoding.
    failure read_why;
    if (!read_piece(input.file, input.position, dest, count, read_why) ||
        (static_cast<std::int64_t>(count) == left && !input_unchanged(input.file, read_why))) {
      why = input_failure(input.path, read_why.code, read_why.text);
      return false;
    }
  }
  std::memset(dest + count, 0, length - count);
  input.position += static_cast<std::int64_t>(length);
  return true;
}

// Decodes the next piece of the source into pending, at the coding rate.
bool decode_more(audio_input& input, failure& why) {
  const auto channels = static_cast<std::size_t>(input.shape.channels);
  const std::int64_t wanted = input.shape.source_frames - input.decoded_frames;
  std::size_t got = 0;
  if (wanted > 0) {
    const sf_count_t asked = static_cast<sf_count_t>(std::min<std::int64_t>(wanted, decode_frames));
    const sf_count_t n = sf_readf_float(input.decoder.get(), input.decoded.data(), asked);
    if (n < 0 || (n == 0 && sf_error(input.decoder.get()) != SF_ERR_NO_ERROR)) {
      why = input_failure(input.path, 0, clause(sf_strerror(input.decoder.get())));
      return false;
    }
    got = static_cast<std::size_t>(n);
  }
  input.decoded_frames += static_cast<std::int64_t>(got);
  // Its last sample, or a decode that ends before the length it told at
  // its open (silence then stands for the rest).
  const bool last = got == 0 || input.decoded_frames == input.shape.source_frames;
  if (last && !input.source_ended) {
    input.source_ended = true;
    failure change;
    if (!input_unchanged(input.file, change)) {
      why = input_failure(input.path, change.code, change.text);
      return false;
    }
  }
  if (input.pending_at > 0) {
    input.pending.erase(input.pending.begin(), input.pending.begin() + static_cast<std::ptrdiff_t>(input.pending_at));
    input.pending_at = 0;
  }
  const float* coded = input.decoded.data();
  std::size_t values = got * channels;
  if (input.to_coding.state) {
    input.resampled.clear();
    if (got > 0 && !resample(input.to_coding, input.decoded.data(), got, input.resampled, why)) return false;
    if (last && !resample(input.to_coding, nullptr, 0, input.resampled, why)) return false;
    coded = input.resampled.data();
    values = input.resampled.size();
  }
  const std::int64_t room = input.shape.coded_bytes / 2 - input.coded_samples;
  values = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(values), room));
  const std::size_t at = input.pending.size();
  input.pending.resize(at + values);
  to_pcm16(coded, values, input.pending.data() + at);
  input.coded_samples += static_cast<std::int64_t>(values);
  if (last && input.coded_samples < input.shape.coded_bytes / 2) {
    input.pending.resize(
        input.pending.size() + static_cast<std::size_t>(input.shape.coded_bytes / 2 - input.coded_samples), 0);
    input.coded_samples = input.shape.coded_bytes / 2;
  }
  return true;
}

bool read_decoded(audio_input& input, std::uint8_t* dest, std::size_t length, failure& why) {
  std::size_t filled = 0;
  while (filled < length) {
    const std::size_t ready = (input.pending.size() - input.pending_at) * 2;
    if (ready == 0) {
      if (input.coded_samples == input.shape.coded_bytes / 2) break;
      if (!decode_more(input, why)) return false;
      continue;
    }
    const std::size_t values = std::min(ready, length - filled) / 2;
    if (values == 0) break;  // an odd length: the coded stream holds whole samples only
    put_samples(dest + filled, input.pending.data() + input.pending_at, values);
    input.pending_at += values;
    filled += values * 2;
  }
  std::memset(dest + filled, 0, length - filled);
  input.position += static_cast<std::int64_t>(length);
  return true;
}

}  // namespace

bool open_audio_input(const std::string& path, bool take_raw, const codec_options& codec, audio_input& input,
                      failure& why) {
  input = audio_input();
  input.path = path;
  // A raw input is read as frames of 48 kHz stereo: their count is what a
  // datagram's frame index can tell; a container's is checked at its open.
  audio_shape raw_frames;
  raw_frames.codec = codec;
  failure opened;
  if (!open_input(path, frame_bytes(coding_parameters(raw_frames)), input.file, opened)) {
    why = input_failure(path, opened.code, opened.text);
    return false;
  }
  const std::string refused = take_raw ? std::string() : refused_format_in(input.file.fd.fd);
  if (!refused.empty()) {
    why = input_failure(path, 0, refused);
    return false;
  }
  const char* seen = take_raw ? nullptr : container_in(input.file.fd.fd);
  if (seen != nullptr) return open_container(input, seen, codec, why);
  input.shape = raw_shape(input.file.size);
  input.shape.codec = codec;
  return true;
}

bool read_coded(audio_input& input, std::uint8_t* dest, std::size_t length, failure& why) {
  return input.decoder ? read_decoded(input, dest, length, why) : read_raw(input, dest, length, why);
}

}  // namespace korvane
