/*
 * Turns one input's decoded PCM, or for Ogg Opus its encoder's packets, into a temporary output
 * file. After create_audio_output, a decoded frame goes through write_decoded, which trims it by
 * skip_left and keep_left, then pass_on, which resamples it when the rates differ, then sink,
 * which gathers raw pieces or feeds libsndfile. Packets take the separate path of write_packet.
 * finish_audio_output must come last, since it pushes out what the resampler, the piece and the
 * writer still hold. The steps share the buffers in audio_output, and failures are reworded to
 * name the output.
 */
#include "audio/audio_output.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/name_escape.h"
#include "base/pcm_samples.h"
#include "files/file_store.h"

namespace korvane {

namespace {

// Past this a WAV's 32-bit sizes do not reach: RF64 instead.
constexpr std::int64_t wav_bytes_limit = 0xFFFFFFFFll - 4096;

failure output_failure(const audio_output& out, int code, const std::string& why) {
  return failure{code, "cannot write output " + escaped_name(out.plan.message_name) + ": " + why};
}

// libsndfile's reason for a failed write: the system's when it has one.
failure writer_failure(const audio_output& out) {
  // errno is read before another call can change it. sink sets it to 0 before the write, so a
  // nonzero value belongs to that write.
  const int code = errno;
  if (code != 0) return output_failure(out, code, std::strerror(code));
  std::string text = sf_strerror(out.pcm_writer.get());
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return output_failure(out, 0, text);
}

bool flush_piece(audio_output& out, failure& why) {
  if (out.piece.empty()) return true;
  failure written_why;
  const bool written = write_piece(out.file, out.piece.data(), out.piece.size(), written_why);
  out.piece.clear();
  if (!written) why = output_failure(out, written_why.code, written_why.text);
  return written;
}

// Output PCM bytes (16-bit little-endian, source rate and channels) into the
// file: gathered into pieces for raw, whole sample frames to libsndfile.
bool sink(audio_output& out, const std::uint8_t* bytes, std::size_t count, failure& why) {
  if (out.plan.format == output_format::raw) {
    while (count > 0) {
      // room is above 0 here because a full piece is flushed at once, which needs piece_bytes
      // above 0. With 1000 bytes a piece, 900 held and 250 arriving, 100 fill the piece and are
      // flushed, and 150 begin the next.
      const std::size_t room = out.plan.piece_bytes - out.piece.size();
      const std::size_t n = std::min(room, count);
      out.piece.insert(out.piece.end(), bytes, bytes + n);
      bytes += n;
      count -= n;
      if (out.piece.size() == out.plan.piece_bytes && !flush_piece(out, why)) return false;
    }
    return true;
  }
  const auto frame = static_cast<std::size_t>(out.plan.shape.channels) * 2;
  out.carry.insert(out.carry.end(), bytes, bytes + count);
  // A stereo frame is 4 bytes: with 3 bytes carried and 10 new ones, 13 / 4 gives 3 frames to
  // write, and 1 byte stays in carry for the next call.
  const std::size_t frames = out.carry.size() / frame;
  if (frames == 0) return true;
  out.values.resize(frames * frame / 2);
  get_samples(out.carry.data(), out.values.size(), out.values.data());
  errno = 0;
  if (sf_writef_short(out.pcm_writer.get(), out.values.data(), static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    why = writer_failure(out);
    return false;
  }
  out.carry.erase(out.carry.begin(), out.carry.begin() + static_cast<std::ptrdiff_t>(frames * frame));
  return true;
}

// Coded-rate PCM bytes kept of the decoded stream, on to the file: as they
// are, or through the resampler (null at the end, for its tail).
bool pass_on(audio_output& out, const std::uint8_t* bytes, std::size_t count, failure& why) {
  if (!out.to_source.state) return bytes == nullptr || sink(out, bytes, count, why);
  out.resampled.clear();
  const auto channels = static_cast<std::size_t>(out.plan.shape.channels);
  if (bytes == nullptr) {
    if (!resample(out.to_source, nullptr, 0, out.resampled, why)) {
      why = output_failure(out, 0, why.text);
      return false;
    }
  } else {
    out.values.resize(count / 2);
    get_samples(bytes, out.values.size(), out.values.data());
    out.floats.resize(out.values.size());
    from_pcm16(out.values.data(), out.values.size(), out.floats.data());
    if (!resample(out.to_source, out.floats.data(), out.floats.size() / channels, out.resampled, why)) {
      why = output_failure(out, 0, why.text);
      return false;
    }
  }
  out.values.resize(out.resampled.size());
  to_pcm16(out.resampled.data(), out.resampled.size(), out.values.data());
  // sink fills out.values anew for WAV and FLAC, so the samples go to it as bytes in a buffer of
  // their own.
  std::vector<std::uint8_t> pcm(out.values.size() * 2);
  put_samples(pcm.data(), out.values.data(), out.values.size());
  return sink(out, pcm.data(), pcm.size(), why);
}

bool open_pcm_writer(audio_output& out, failure& why) {
  const audio_shape& shape = out.plan.shape;
  SF_INFO info{};
  info.samplerate = shape.source_rate;
  info.channels = shape.channels;
  // The limit is 4294963199 bytes, about 6.2 hours of 48000 Hz stereo at 192000 bytes a second. It
  // matters for WAV alone, as FLAC is chosen first below.
  const bool large = pcm_output_bytes(shape) > wav_bytes_limit;
  info.format = (out.plan.format == output_format::flac ? SF_FORMAT_FLAC
                 : large                                ? SF_FORMAT_RF64
                                                        : SF_FORMAT_WAV) |
                SF_FORMAT_PCM_16;
  errno = 0;
  SNDFILE* opened = open_sndfile_on(out.file.fd.fd, SFM_WRITE, info);
  if (opened == nullptr) {
    // No handle exists after a failed open, so libsndfile is asked with null for its last error.
    // Running out of descriptors is told in the system's words instead.
    std::string text = errno == EMFILE || errno == ENFILE ? std::strerror(errno) : sf_strerror(nullptr);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    why = output_failure(out, 0, text);
    return false;
  }
  out.pcm_writer.reset(opened);
  return true;
}

}  // namespace

bool output_aligned(const audio_output_plan& plan) { return plan.format != output_format::raw || plan.align; }

bool create_audio_output(const std::string& final_name, const audio_output_plan& plan, audio_output& out,
                         failure& why) {
  // out may still hold an earlier output, so its writers are let go before create_output puts a
  // new file in out.file.
  out.pcm_writer.reset();
  end_ogg_opus(out.ogg);
  out.to_source = resampler();
  // Set before anything can fail, since output_failure takes the name for its message from
  // out.plan.
  out.plan = plan;
  out.piece.clear();
  out.carry.clear();
  const audio_shape& shape = plan.shape;
  const bool aligned = output_aligned(plan);
  out.skip_left = aligned ? lookahead_bytes(shape) : 0;
  out.keep_left = shape.coded_bytes;
  // Memory first: an output that cannot have its piece fails before its
  // temporary file is made.
  try {
    if (plan.format == output_format::raw) out.piece.reserve(plan.piece_bytes);
  } catch (const std::bad_alloc&) {
    why = output_failure(out, ENOMEM, std::strerror(ENOMEM));
    return false;
  }
  failure created;
  if (!create_output(final_name, out.file, created)) {
    why = output_failure(out, created.code, created.text);
    return false;
  }
  switch (plan.format) {
    case output_format::raw:
      break;
    case output_format::wav:
    case output_format::flac:
      if (!open_pcm_writer(out, why)) return false;
      break;
    case output_format::opus: {
      ogg_opus_header header;
      // Ogg Opus counts in 48 kHz samples whatever the coding rate. At 16000 Hz the factor is 3,
      // so 64000 coded bytes of mono are 32000 samples and a length of 96000.
      const std::int32_t per_48k = 48000 / shape.coding_rate;
      header.channels = shape.channels;
      header.pre_skip = encoder_lookahead(shape.coding_rate, shape.codec.application) * per_48k;
      header.input_rate = shape.source_rate;
      header.length = shape.coded_bytes / (2 * shape.channels) * per_48k;
      header.packet_samples = coding_parameters(shape).frame_size * per_48k;
      header.vendor = plan.libopus;
      header.encoder = plan.program;
      header.serial = ogg_serial_for(final_name);
      if (!begin_ogg_opus(out.ogg, header, coded_frame_count(shape, true), out.file, why)) {
        why = output_failure(out, why.code, why.text);
        return false;
      }
      return true;
    }
  }
  // With equal rates to_source keeps no state, and pass_on hands the bytes over unchanged.
  if (shape.coding_rate != shape.source_rate &&
      !make_resampler(shape.coding_rate, shape.source_rate, shape.channels, shape.source_frames, out.to_source, why)) {
    why = output_failure(out, 0, why.text);
    return false;
  }
  return true;
}

bool write_decoded(audio_output& out, const std::uint8_t* pcm, std::size_t bytes, failure& why) {
  if (out.plan.format == output_format::opus) return true;
  // With 1248 bytes to skip, a first frame of 3840 loses 1248 and passes on 2592. At the other
  // end, once keep_left is down to 1000, a frame gives 1000 bytes and later ones nothing.
  const auto skipped =
      static_cast<std::size_t>(std::min<std::int64_t>(out.skip_left, static_cast<std::int64_t>(bytes)));
  out.skip_left -= static_cast<std::int64_t>(skipped);
  pcm += skipped;
  bytes -= skipped;
  const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(out.keep_left, static_cast<std::int64_t>(bytes)));
  out.keep_left -= static_cast<std::int64_t>(kept);
  return kept == 0 || pass_on(out, pcm, kept, why);
}

bool write_packet(audio_output& out, const std::uint8_t* packet, std::size_t bytes, failure& why) {
  if (out.plan.format != output_format::opus) return true;
  if (add_ogg_opus_packet(out.ogg, packet, bytes, out.file, why)) return true;
  why = output_failure(out, why.code, why.text);
  return false;
}

bool finish_audio_output(audio_output& out, failure& why) {
  switch (out.plan.format) {
    case output_format::opus:
      if (out.ogg.packets != out.ogg.packets_in_all) {
        why = output_failure(out, 0, "the stream ended before its last packet");
        return false;
      }
      end_ogg_opus(out.ogg);
      return true;
    case output_format::raw:
      // The resampler's tail lands in the piece through sink, so the flush has to follow it.
      return pass_on(out, nullptr, 0, why) && flush_piece(out, why);
    case output_format::wav:
    case output_format::flac: {
      if (!pass_on(out, nullptr, 0, why)) return false;
      // The header's sizes, FLAC's last frame and its STREAMINFO go out at the close.
      errno = 0;
      // release gives up ownership, so the deleter does not close the writer a second time and the
      // result of the close can be checked.
      const int closed = sf_close(out.pcm_writer.release());
      if (closed != 0) {
        const int code = errno;
        why = output_failure(out, code, code != 0 ? std::strerror(code) : sf_error_number(closed));
        return false;
      }
      return true;
    }
  }
  return true;
}

void discard_audio_output(audio_output& out) {
  // Closing the writer can still write to the file's descriptor, so it comes before
  // discard_output.
  out.pcm_writer.reset();
  end_ogg_opus(out.ogg);
  discard_output(out.file);
}

void release_audio_output(audio_output& out) {
  discard_audio_output(out);
  out.to_source = resampler();
  // clear would keep the capacity; swapping with an empty vector gives it back.
  std::vector<std::uint8_t>().swap(out.piece);
  std::vector<std::uint8_t>().swap(out.carry);
  std::vector<std::int16_t>().swap(out.values);
  std::vector<float>().swap(out.floats);
  std::vector<float>().swap(out.resampled);
}

}  // namespace korvane
