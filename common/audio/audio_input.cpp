#include "audio/audio_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/flac_end.h"
#include "audio/header_length.h"
#include "audio/input_format.h"
#include "audio/ogg_scan.h"
#include "base/name_escape.h"
#include "base/pcm_samples.h"
#include "files/file_store.h"

namespace korvane {

void sndfile_deleter::operator()(sf_private_tag* file) const { sf_close(file); }

sf_private_tag* open_sndfile_on(int fd, int mode, SF_INFO& info) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  return sf_open_fd(own, mode, &info, SF_TRUE);
}

namespace {

// Output samples per channel a decoded piece makes at most, at the coding
// rate: a piece of source samples is sized by what it turns into, so that
// a low source rate does not make a large piece.
constexpr std::int64_t piece_output_frames = 4096;

// libsndfile keeps the reason of a failed open in one variable of its own:
// one open at a time.
std::mutex open_lock;

failure input_failure(const std::string& path, int code, const std::string& why) {
  return failure{code, "cannot read input " + escaped_name(path) + ": " + why};
}

// "1.15 s"
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// "cannot decode PATH at T s: why", T the seconds of audio before the failure.
failure decode_failure(const std::string& path, double seconds, const std::string& why) {
  return failure{0, "cannot decode " + escaped_name(path) + " at " + seconds_text(seconds) + ": " + why};
}

// A library's sentence as the end of a line: no "Error : " before it, no
// final full stop.
std::string clause(std::string text) {
  if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// "a WAV", "an AIFF", "an Ogg Vorbis", "an RF64", "an MP3".
std::string with_article(const std::string& name) {
  const bool vowel_sound = !name.empty() && (std::strchr("AEIOUaeiou", name[0]) != nullptr ||
                                             name.rfind("RF", 0) == 0 || name.rfind("MP", 0) == 0);
  return (vowel_sound ? "an " : "a ") + name;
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

// The warning of a container whose data stops short of its header's claim.
std::string ends_early(const audio_input& input, std::int64_t frames, std::int64_t declared, std::int32_t rate) {
  return "input " + escaped_name(input.path) + " ends early: it holds " +
         seconds_text(static_cast<double>(frames) / rate) + " of the " +
         seconds_text(static_cast<double>(declared) / rate) + " its header declares (coded as far as it goes)";
}

// Bytes at position at of the file (fewer at its end).
std::size_t read_start(int fd, std::int64_t at, std::uint8_t* into, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = pread(fd, into + got, length - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Where the audio after an ID3v2 tag at the file's start begins: the tag's
// header (10 bytes), its syncsafe size, and its footer when it has one.
std::int64_t after_id3v2(const std::uint8_t* head) {
  return 10 +
         (static_cast<std::int64_t>(head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
          (head[9] & 0x7F)) +
         ((head[5] & 0x10) != 0 ? 10 : 0);
}

// Opens part p of input's container: its decoder, and what libsndfile
// says of it in info. False, with reason (libsndfile's words), when it
// cannot be opened.
bool open_part(audio_input& input, std::size_t p, SF_INFO& info, std::string& reason) {
  input.decoder.reset();
  input.view.reset();
  const sndfile_part& part = input.parts[p];
  info = SF_INFO{};
  SNDFILE* opened = nullptr;
  {
    const std::lock_guard<std::mutex> held(open_lock);
    errno = 0;
    if (part.whole_file && part.patches.empty()) {
      opened = open_sndfile_on(input.file.fd.fd, SFM_READ, info);
    } else {
      input.view = std::make_unique<sndfile_view>();
      input.view->fd = input.file.fd.fd;
      input.view->begin = part.begin;
      input.view->length = part.end - part.begin;
      input.view->patches = part.patches;
      opened = open_sndfile_view(*input.view, info);
    }
    if (opened == nullptr)
      reason = clause(errno == EMFILE || errno == ENFILE ? std::strerror(errno) : sf_strerror(nullptr));
  }
  if (opened == nullptr) {
    input.view.reset();
    return false;
  }
  input.decoder.reset(opened);
  input.part = p;
  input.part_done = 0;
  return true;
}

// The refusals every container shares: more than two channels, a rate out
// of bounds.
bool shape_taken(const audio_input& input, const std::string& name, std::int32_t rate, std::int32_t channels,
                 failure& why) {
  if (channels < 1 || channels > 2) {
    why = input_failure(
        input.path, 0,
        with_article(name) + " file of " + std::to_string(channels) + " channels (only mono and stereo are coded)");
    return false;
  }
  if (rate < lowest_input_rate || rate > highest_input_rate) {
    why = input_failure(input.path, 0,
                        with_article(name) + " file of " + std::to_string(rate) + " Hz (rates of " +
                            std::to_string(lowest_input_rate) + " to " + std::to_string(highest_input_rate) +
                            " Hz are read)");
    return false;
  }
  return true;
}

// A WAV, RF64, AIFF or FLAC file, or whatever else libsndfile makes of a
// start that looks like a container: one part, the whole file. A WAV whose
// header gives no length is shown with its data's; a FLAC's length is its
// frames'. Sets name, rate, channels and frames.
bool open_whole(audio_input& input, const char* seen, std::int64_t flac_start, std::string& name, std::int32_t& rate,
                std::int32_t& channels, std::int64_t& frames, failure& why) {
  const header_length header = read_header_length(input.file.fd.fd, input.file.size);
  sndfile_part part;
  part.end = input.file.size;
  if (header.wav_without_length) {
    // The sizes a finished WAV would have: the data's, and the RIFF's (the file's less 8).
    const auto le32 = [](std::int64_t v) {
      const auto u = static_cast<std::uint32_t>(std::min<std::int64_t>(v, 0xFFFFFFFFll));
      return std::vector<std::uint8_t>{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                       static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
    };
    part.patches.push_back({header.riff_size_at, le32(input.file.size - 8)});
    part.patches.push_back({header.data_size_at, le32(header.data_bytes)});
  }
  input.parts.push_back(part);
  SF_INFO info{};
  std::string reason;
  if (!open_part(input, 0, info, reason)) {
    why = input_failure(input.path, 0, std::string(seen) + " that cannot be decoded (" + reason + ")");
    return false;
  }
  name = format_name(info.format);
  rate = info.samplerate;
  channels = info.channels;
  if (!shape_taken(input, name, rate, channels, why)) return false;
  frames = info.frames == SF_COUNT_MAX ? 0 : info.frames;
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && flac_start >= 0) {
    flac_length length;
    failure read_why;
    if (!read_flac_length(input.file.fd.fd, flac_start, input.file.size, length, read_why)) {
      why = input_failure(input.path, read_why.code, "a FLAC file that cannot be decoded (" + read_why.text + ")");
      return false;
    }
    // libsndfile gives no more than STREAMINFO declares.
    frames = info.frames == SF_COUNT_MAX ? length.frames : std::min<std::int64_t>(info.frames, length.frames);
    if (length.declared > 0 && frames < length.declared)
      input.warnings.push_back(ends_early(input, frames, length.declared, rate));
  } else if (header.wav_without_length) {
    input.warnings.push_back("input " + escaped_name(input.path) +
                             ": its header gives no length (an unfinished recording?): its " +
                             seconds_text(static_cast<double>(frames) / rate) + " of data are coded");
  } else if (header.declared_frames > frames) {
    input.warnings.push_back(ends_early(input, frames, header.declared_frames, rate));
  }
  input.parts[0].frames = frames;
  return true;
}

// The samples per channel an Ogg link holds by its last granule position,
// at the rate libsndfile decodes it at.
std::int64_t link_frames(const ogg_link& link, std::int32_t decode_rate) {
  if (link.last_granule < 0) return 0;
  if (link.codec == ogg_codec::opus)
    return std::max<std::int64_t>(0, link.last_granule - link.pre_skip) * decode_rate / 48000;
  return link.last_granule;
}

// The seconds of audio an Ogg link holds up to a granule position.
double link_seconds(const ogg_link& link, std::int64_t granule) {
  if (granule < 0) return 0;
  if (link.codec == ogg_codec::opus)
    return static_cast<double>(std::max<std::int64_t>(0, granule - link.pre_skip)) / 48000;
  return link.rate > 0 ? static_cast<double>(granule) / link.rate : 0;
}

// An Ogg file: each link a part of its own (the file's only link on its
// descriptor, as any other container), all of one rate and channel count.
bool open_ogg(audio_input& input, const char* seen, std::string& name, std::int32_t& rate, std::int32_t& channels,
              std::int64_t& frames, failure& why) {
  ogg_scan scan;
  failure read_why;
  if (!scan_ogg(input.file.fd.fd, input.file.size, scan, read_why)) {
    why = input_failure(input.path, read_why.code, read_why.text);
    return false;
  }
  if (scan.damage_at >= 0) {
    // Where it is, in seconds of audio: the links before it whole, and its
    // own link as far as its pages before the damage go.
    double seconds = 0;
    for (int l = 0; l <= scan.link_before_damage && l < static_cast<int>(scan.links.size()); ++l) {
      const ogg_link& link = scan.links[static_cast<std::size_t>(l)];
      const std::int64_t granule = l == scan.link_before_damage ? scan.granule_before_damage : link.last_granule;
      seconds += link_seconds(link, granule);
    }
    why = decode_failure(
        input.path, seconds,
        "a damaged page at byte " + std::to_string(scan.damage_at) + " (it fails its checksum, or is no page)");
    return false;
  }
  const std::size_t links = std::max<std::size_t>(1, scan.links.size());
  for (std::size_t l = 0; l < links; ++l) {
    sndfile_part part;
    part.whole_file = links == 1;
    part.begin = scan.links.empty() ? 0 : scan.links[l].begin;
    part.end = scan.links.empty() ? input.file.size : scan.links[l].end;
    input.parts.push_back(part);
  }
  frames = 0;
  for (std::size_t l = 0; l < links; ++l) {
    SF_INFO info{};
    std::string reason;
    if (!open_part(input, l, info, reason)) {
      why = input_failure(input.path, 0,
                          links == 1 ? std::string(seen) + " that cannot be decoded (" + reason + ")"
                                     : "a chained Ogg file whose link " + std::to_string(l + 1) + " of " +
                                           std::to_string(links) + " cannot be decoded (" + reason + ")");
      return false;
    }
    if (l == 0) {
      name = format_name(info.format);
      rate = info.samplerate;
      channels = info.channels;
      if (!shape_taken(input, name, rate, channels, why)) return false;
    } else if (info.samplerate != rate || info.channels != channels) {
      const auto shape_of = [](int r, int c) {
        return std::to_string(r) + " Hz " + (c == 1 ? "mono" : c == 2 ? "stereo" : std::to_string(c) + " channels");
      };
      why = input_failure(input.path, 0,
                          "a chained " + name + " file whose link " + std::to_string(l + 1) + " is " +
                              shape_of(info.samplerate, info.channels) + " where link 1 is " +
                              shape_of(rate, channels) + " (only links alike are read)");
      return false;
    }
    const std::int64_t held = info.frames != SF_COUNT_MAX ? info.frames
                              : scan.links.empty()        ? 0
                                                          : link_frames(scan.links[l], info.samplerate);
    input.parts[l].frames = held;
    frames += held;
  }
  for (std::size_t l = 0; l < scan.links.size(); ++l)
    if (!scan.links[l].ended && scan.links[l].codec != ogg_codec::unknown)
      input.warnings.push_back("input " + escaped_name(input.path) + " ends early: " +
                               (links == 1 ? std::string("its last page")
                                           : "link " + std::to_string(l + 1) + " of " + std::to_string(links)) +
                               " is cut short (coded as far as its whole pages go)");
  // The first part is decoded first.
  if (links > 1) {
    SF_INFO info{};
    std::string reason;
    if (!open_part(input, 0, info, reason)) {
      why = input_failure(input.path, 0, std::string(seen) + " that cannot be decoded (" + reason + ")");
      return false;
    }
  }
  return true;
}

bool open_mpeg_input(audio_input& input, const char* seen, std::string& name, std::int32_t& rate,
                     std::int32_t& channels, std::int64_t& frames, failure& why) {
  failure opened;
  if (!open_mpeg(input.file.fd.fd, input.mpeg, opened)) {
    why = input_failure(input.path, opened.code,
                        std::string(seen) + " that cannot be decoded (" + clause(opened.text) + ")");
    return false;
  }
  input.kind = decoder_kind::mpeg;
  name = input.mpeg.layer == 1 ? "MP1" : input.mpeg.layer == 2 ? "MP2" : "MP3";
  rate = input.mpeg.rate;
  channels = input.mpeg.channels;
  if (!shape_taken(input, name, rate, channels, why)) return false;
  frames = input.mpeg.frames;
  if (input.mpeg.declared > frames) input.warnings.push_back(ends_early(input, frames, input.mpeg.declared, rate));
  return true;
}

bool open_container(audio_input& input, const char* seen, const codec_options& codec, failure& why) {
  std::uint8_t head[16] = {};
  const std::size_t got = read_start(input.file.fd.fd, 0, head, sizeof head);
  std::string name;
  std::int32_t rate = 0, channels = 0;
  std::int64_t frames = 0;
  bool opened = false;
  input.kind = decoder_kind::sndfile;
  if (got >= 4 && std::memcmp(head, "OggS", 4) == 0) {
    opened = open_ogg(input, seen, name, rate, channels, frames, why);
  } else if (got >= 10 && std::memcmp(head, "ID3", 3) == 0) {
    // An ID3v2 tag stands before MP3 audio mostly, before FLAC at times.
    const std::int64_t audio = after_id3v2(head);
    std::uint8_t next[4] = {};
    const std::size_t n = read_start(input.file.fd.fd, audio, next, sizeof next);
    if (n >= 4 && std::memcmp(next, "fLaC", 4) == 0)
      opened = open_whole(input, seen, audio, name, rate, channels, frames, why);
    else if (n >= 2 && next[0] == 0xFF && (next[1] & 0xE0) == 0xE0)
      opened = open_mpeg_input(input, seen, name, rate, channels, frames, why);
    else
      opened = open_whole(input, seen, -1, name, rate, channels, frames, why);
  } else if (got >= 4 && std::memcmp(head, "fLaC", 4) == 0) {
    opened = open_whole(input, seen, 0, name, rate, channels, frames, why);
  } else if (got >= 4 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                          std::memcmp(head, "FORM", 4) == 0)) {
    opened = open_whole(input, seen, -1, name, rate, channels, frames, why);
  } else {
    opened = open_mpeg_input(input, seen, name, rate, channels, frames, why);
  }
  if (!opened) return false;
  if (frames <= 0) {
    why = input_failure(input.path, 0, with_article(name) + " file with no samples");
    return false;
  }
  input.shape = decoded_shape(name, rate, channels, frames);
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
  input.piece_frames = static_cast<std::size_t>(std::clamp<std::int64_t>(
      piece_output_frames * input.shape.source_rate / input.shape.coding_rate, 1, piece_output_frames));
  input.decoded.resize(input.piece_frames * static_cast<std::size_t>(channels));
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

// A decoder that failed, or stopped early: told as a change of the file
// when the file changed (a cut or a rewrite while it was read), otherwise
// as the decoder's failure at the point it came to.
failure decoder_stopped(const audio_input& input, std::int64_t frames_before, const std::string& reason) {
  failure change;
  if (!input_unchanged(input.file, change)) return input_failure(input.path, change.code, change.text);
  return decode_failure(input.path, static_cast<double>(frames_before) / input.shape.source_rate, reason);
}

// Up to asked source samples per channel from the decoder into decoded
// (got of them; at least one unless it failed). False, with why, when the
// decoder fails or has no more before the samples found at the open.
bool take_samples(audio_input& input, std::size_t asked, std::size_t& got, failure& why) {
  got = 0;
  const std::string short_of = "the decoder stops short of the " +
                               seconds_text(static_cast<double>(input.shape.source_frames) / input.shape.source_rate) +
                               " the file was found to hold";
  if (input.kind == decoder_kind::mpeg) {
    failure read_why;
    if (!read_mpeg(input.mpeg, input.decoded.data(), asked, got, read_why)) {
      why = decoder_stopped(input, input.decoded_frames, clause(read_why.text));
      return false;
    }
    if (got == 0) {
      why = decoder_stopped(input, input.decoded_frames, short_of);
      return false;
    }
    return true;
  }
  // The next part once this one has given what it holds.
  while (input.part_done == input.parts[input.part].frames) {
    if (input.part + 1 >= input.parts.size()) {
      why = decoder_stopped(input, input.decoded_frames, short_of);
      return false;
    }
    SF_INFO info{};
    std::string reason;
    if (!open_part(input, input.part + 1, info, reason)) {
      why = decoder_stopped(input, input.decoded_frames, reason);
      return false;
    }
  }
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(asked), input.parts[input.part].frames - input.part_done));
  const sf_count_t read = sf_readf_float(input.decoder.get(), input.decoded.data(), static_cast<sf_count_t>(n));
  // libsndfile clears a decoder's error at its next call: looked at now.
  const int error = sf_error(input.decoder.get());
  if (read < 0 || error != SF_ERR_NO_ERROR || static_cast<std::size_t>(read) < n) {
    const std::string reason = error != SF_ERR_NO_ERROR ? clause(sf_strerror(input.decoder.get())) : short_of;
    // The point of failure counts the samples of this call that came before it.
    why = decoder_stopped(input, input.decoded_frames + (read > 0 ? read : 0), reason);
    return false;
  }
  input.part_done += read;
  got = static_cast<std::size_t>(read);
  return true;
}

// Decodes the next piece of the source into pending, at the coding rate.
bool decode_more(audio_input& input, failure& why) {
  const auto channels = static_cast<std::size_t>(input.shape.channels);
  const std::int64_t wanted = input.shape.source_frames - input.decoded_frames;
  std::size_t got = 0;
  if (wanted > 0 && !take_samples(input,
                                  static_cast<std::size_t>(
                                      std::min<std::int64_t>(wanted, static_cast<std::int64_t>(input.piece_frames))),
                                  got, why))
    return false;
  input.decoded_frames += static_cast<std::int64_t>(got);
  const bool last = input.decoded_frames == input.shape.source_frames;
  if (last && !input.source_ended) {
    input.source_ended = true;
    failure change;
    if (!input_unchanged(input.file, change)) {
      why = input_failure(input.path, change.code, change.text);
      return false;
    }
    // Done with the decoder: its memory and descriptors go now.
    input.decoder.reset();
    input.view.reset();
    input.mpeg = mpeg_source();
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
    // The resampler's tail, and the few samples its rounding may owe.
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
  return true;
}

bool read_decoded(audio_input& input, std::uint8_t* dest, std::size_t length, failure& why) {
  std::size_t filled = 0;
  while (filled < length) {
    const std::size_t ready = (input.pending.size() - input.pending_at) * 2;
    if (ready == 0) {
      if (input.coded_samples == input.shape.coded_bytes / 2 || input.source_ended) break;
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
  return input.kind == decoder_kind::raw ? read_raw(input, dest, length, why) : read_decoded(input, dest, length, why);
}

}  // namespace korvane
