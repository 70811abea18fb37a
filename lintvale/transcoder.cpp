#include "transcoder.h"

#include <cerrno>
#include <cstring>

#include "chunk_copy.h"
#include "codec_settings.h"
#include "file_store.h"
#include "opus_codec.h"
#include "pair_check.h"
#include "pcm_samples.h"

namespace {

void draw(lintvale_state& state, redraw kind) { show_progress(state.display, state.table, kind); }

// Reports one failure line. The display's pending erase sequences go out
// first, so that on a terminal the line lands above the next block instead
// of being erased by it.
template <typename... Args>
void report(lintvale_state& state, const char* format, Args... args) {
  std::fflush(state.display.out);
  std::fprintf(state.errors, format, args...);
}

// The frame loop of file z: every frame through the encoder and the decoder,
// decoded bytes into the output image. Result: 0, or 1 after a codec failure.
int run_frames(lintvale_state& state, int z, OpusEncoder* encoder, OpusDecoder* decoder) {
  fileinfo& info = state.table.file_info[z];
  const image& input = state.table.fin[z];
  image& output = state.table.fout[z];
  std::uint8_t* pcm = state.pcm_bytes.data();
  const double start = seconds(info.start_time);
  for (;;) {
    const std::int32_t n = state.table.chunk[z];
    const frame_span frame = frame_of(info.filesize, n, settings_frame_bytes);
    const bool whole = frame.length == settings_frame_bytes;
    if (whole)
      read_chunk(input.data(), n, settings_frame_bytes, pcm);
    else
      pad_short_frame(input.data() + frame.position, frame.length, pcm, settings_frame_bytes);
    get_samples(pcm, state.in.size(), state.in.data());  // little-endian bytes to samples

    const int packet_bytes =
        encode_frame(encoder, codec_settings, state.in.data(), state.cbits.data(), static_cast<int>(state.cbits.size()));
    if (packet_bytes < 0) {
      report(state, "encode failed: %s\n", opus_strerror(packet_bytes));
      return 1;
    }
    info.enc_sec = static_cast<float>((seconds(now()) - start) - info.dec_sec);

    const int frame_size = decode_packet(decoder, codec_settings, state.cbits.data(), packet_bytes, state.out.data());
    if (frame_size < 0) {
      report(state, "decoder failed: %s\n", opus_strerror(frame_size));
      return 1;
    }
    info.dec_sec = static_cast<float>((seconds(now()) - start) - info.enc_sec);

    put_samples(pcm, state.out.data(), static_cast<std::size_t>(frame_size) * codec_settings.channels);
    // Only the input's length is stored: a short frame's decoded tail is dropped.
    if (whole)
      save_chunk(output.data(), n, settings_frame_bytes, pcm);
    else
      save_chunk(output.data() + frame.position, 0, frame.length, pcm);

    // Drawn before the counter moves: the bar shows the frames done before this one.
    draw(state, redraw::skippable);
    state.table.chunk[z] = n + 1;
    if (is_last_frame(info.filesize, n, settings_frame_bytes)) return 0;
  }
}

// Turns file z's own figures into running totals over files 0 ... z.
void add_earlier_totals(lintvale_state& state, int z) {
  if (z == 0) return;
  fileinfo& info = state.table.file_info[z];
  const fileinfo& before = state.table.file_info[z - 1];
  info.dec_sec += before.dec_sec;
  info.enc_sec += before.enc_sec;
}

void write_output(lintvale_state& state, int z) {
  const fileinfo& info = state.table.file_info[z];
  if (save_buffer(info.output_name, state.table.fout[z], info.filesize) == info.filesize) return;
  report(state, "cannot write output %s: %s\n", state.output_args[z].c_str(), save_failure_reason(info.output_name));
  state.table.file_info[z].failed = true;
  ++state.failed_files;
}

void release_images(lintvale_state& state, int z) {
  image().swap(state.table.fin[z]);
  image().swap(state.table.fout[z]);
}

}  // namespace

void set_up_files(lintvale_state& state, const std::vector<std::string>& args) {
  const auto num_files = static_cast<std::int32_t>(args.size() / 2);
  state.table = make_file_table(num_files);
  state.output_args.clear();
  std::vector<std::string> inputs;
  for (std::int32_t p = 0; p < num_files; ++p) {
    inputs.push_back(args[2 * p]);
    state.output_args.push_back(args[2 * p + 1]);
  }
  // A refused pair is not loaded: it fails as an input that cannot be read.
  const std::vector<std::string> refused = check_pairs(inputs, state.output_args);
  for (std::int32_t p = 0; p < num_files; ++p) {
    const std::string& input = inputs[p];
    if (!refused[p].empty()) {
      name_file_entry(state.table, p, input, state.output_args[p]);
      report(state, "%s\n", refused[p].c_str());
      continue;
    }
    const int load_error = fill_file_entry(state.table, p, input, state.output_args[p]);
    if (state.table.file_info[p].filesize == 0)
      report(state, "cannot read input %s: %s\n", input.c_str(), load_failure_reason(load_error));
  }
  state.display.layout = {settings_frame_bytes, total_from::first_start};
  attach_terminal(state.display);
  const parameter_list& codec = codec_settings;
  state.in.assign(static_cast<std::size_t>(codec.frame_size) * codec.channels, 0);
  state.out.assign(static_cast<std::size_t>(codec.max_frame_size) * codec.channels, 0);
  state.cbits.assign(static_cast<std::size_t>(codec.max_packet_size), 0);
  state.pcm_bytes.assign(state.out.size() * 2, 0);
}

int transcode_file(lintvale_state& state, int z) {
  fileinfo& info = state.table.file_info[z];
  if (info.filesize == 0) {
    // Reported at set-up. No frame to run and no output to write; its line
    // still carries the running totals that the next file builds on.
    info.start_time = now();
    state.table.chunk[z] = 0;
    add_earlier_totals(state, z);
    info.end_time = now();
    info.failed = true;
    ++state.failed_files;
    draw(state, redraw::always);
    release_images(state, z);
    return 0;
  }

  opus_encoder_holder encoder;
  const codec_made encoder_made = make_encoder(codec_settings, encoder);
  if (encoder_made.failed != codec_step::none) {
    report(state, encoder_made.failed == codec_step::create ? "failed to create an encoder: %s\n"
                                                            : "failed to set bitrate: %s\n",
           opus_strerror(encoder_made.code));
    return 1;
  }
  opus_decoder_holder decoder;
  const codec_made decoder_made = make_decoder(codec_settings, decoder);
  if (decoder_made.failed != codec_step::none) {
    report(state, "failed to create decoder: %s\n", opus_strerror(decoder_made.code));
    return 1;
  }

  info.start_time = now();
  state.table.chunk[z] = 0;
  if (run_frames(state, z, encoder.get(), decoder.get()) != 0) return 1;
  add_earlier_totals(state, z);
  info.end_time = now();
  write_output(state, z);
  draw(state, redraw::always);
  release_images(state, z);
  return 0;
}

int run_lintvale(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::printf("Usage: lintvale input1 output1 input2 output2 ... \n");
    return 0;
  }
  lintvale_state state;
  set_up_files(state, std::vector<std::string>(argv + 1, argv + argc));
  for (int z = 0; z < state.table.num_files; ++z) {
    if (transcode_file(state, z) != 0) return 1;
  }
  return state.failed_files == 0 ? 0 : 1;
}
