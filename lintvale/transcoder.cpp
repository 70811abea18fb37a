#include "transcoder.h"

#include <cerrno>
#include <cstring>

#include "chunk_copy.h"
#include "codec_settings.h"
#include "command_line.h"
#include "file_store.h"
#include "monotonic_clock.h"
#include "name_escape.h"
#include "opus_codec.h"
#include "pair_check.h"
#include "pcm_samples.h"
#include "program_info.h"

namespace {

void draw(lintvale_state& state, redraw kind) {
  if (!state.quiet) show_progress(state.display, state.table.names, state.figures, kind);
}

// Reports one failure line (format ends with its line break), and keeps it
// as file's reason for the report when it is the first. The display's
// pending erase sequences go out first, so that on a terminal the line lands
// above the next block instead of being erased by it.
template <typename... Args>
void report(lintvale_state& state, int file, const char* format, Args... args) {
  char text[4096];
  const int n = std::snprintf(text, sizeof text, format, args...);
  std::string line(text, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1) : 0);
  std::fflush(state.display.out);
  std::fputs(line.c_str(), state.errors);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (state.reasons[file].empty()) state.reasons[file] = line;
}

// The frame loop of a file: every frame through the encoder and the decoder,
// decoded bytes into the output image. Result: 0, or 1 after a codec failure.
int run_frames(lintvale_state& state, int file, OpusEncoder* encoder, OpusDecoder* decoder) {
  file_figures& figures = state.figures[file];
  const std::int32_t size = state.table.sizes[file];
  const image& input = state.table.fin[file];
  image& output = state.table.fout[file];
  std::uint8_t* pcm = state.pcm_bytes.data();
  const double start = seconds(figures.start_time);
  for (;;) {
    const std::int32_t k = figures.frames_done;
    const frame_span frame = frame_of(size, k, settings_frame_bytes);
    const bool whole = frame.length == settings_frame_bytes;
    if (whole)
      read_chunk(input.data(), k, settings_frame_bytes, pcm);
    else
      pad_short_frame(input.data() + frame.position, frame.length, pcm, settings_frame_bytes);
    get_samples(pcm, state.in.size(), state.in.data());  // little-endian bytes to samples

    const int packet_bytes = encode_frame(encoder, codec_settings, state.in.data(), state.cbits.data(),
                                          static_cast<int>(state.cbits.size()));
    if (packet_bytes < 0) {
      report(state, file, "encode failed: %s\n", opus_strerror(packet_bytes));
      return 1;
    }
    figures.enc_sec = static_cast<float>((seconds(now()) - start) - figures.dec_sec);
    figures.packet_bytes += packet_bytes;

    const int frame_size = decode_packet(decoder, codec_settings, state.cbits.data(), packet_bytes, state.out.data());
    if (frame_size < 0) {
      report(state, file, "decoder failed: %s\n", opus_strerror(frame_size));
      return 1;
    }
    figures.dec_sec = static_cast<float>((seconds(now()) - start) - figures.enc_sec);

    put_samples(pcm, state.out.data(), static_cast<std::size_t>(frame_size) * codec_settings.channels);
    // Only the input's length is stored: a short frame's decoded tail is dropped.
    if (whole)
      save_chunk(output.data(), k, settings_frame_bytes, pcm);
    else
      save_chunk(output.data() + frame.position, 0, frame.length, pcm);

    // Drawn before the counter moves: the bar shows the frames done before this one.
    draw(state, redraw::skippable);
    figures.frames_done = k + 1;
    if (is_last_frame(size, k, settings_frame_bytes)) return 0;
  }
}

// Turns a file's own figures into running totals over it and every file before.
void add_earlier_totals(lintvale_state& state, int file) {
  if (file == 0) return;
  file_figures& figures = state.figures[file];
  const file_figures& before = state.figures[file - 1];
  figures.dec_sec += before.dec_sec;
  figures.enc_sec += before.enc_sec;
}

void write_output(lintvale_state& state, int file) {
  const std::string& output_name = state.table.output_names[file];
  const std::int32_t size = state.table.sizes[file];
  if (save_buffer(output_name, state.table.fout[file], size) == size) return;
  report(state, file, "cannot write output %s: %s\n", escaped_name(state.output_args[file]).c_str(), save_failure_reason(output_name));
  state.figures[file].failed = true;
  ++state.failed_files;
}

void release_images(lintvale_state& state, int file) {
  image().swap(state.table.fin[file]);
  image().swap(state.table.fout[file]);
}

}  // namespace

void set_up_files(lintvale_state& state, const std::vector<std::string>& args) {
  const auto num_files = static_cast<std::int32_t>(args.size() / 2);
  state.table = make_file_table(num_files);
  state.reasons.assign(static_cast<std::size_t>(num_files), std::string());
  state.output_args.clear();
  std::vector<std::string> inputs;
  for (std::int32_t p = 0; p < num_files; ++p) {
    inputs.push_back(args[2 * p]);
    state.output_args.push_back(args[2 * p + 1]);
  }
  // A refused pair is not loaded: it fails as an input that cannot be read.
  const std::vector<std::string> refused = check_pairs(inputs, state.output_args, pair_check_options{state.keep_paths, state.inputs_raw});
  for (std::int32_t p = 0; p < num_files; ++p) {
    const std::string& input = inputs[p];
    if (!refused[p].empty()) {
      name_file_entry(state.table, p, input, state.output_args[p]);
      if (state.keep_paths) state.table.output_names[p] = state.output_args[p];
      report(state, p, "%s\n", refused[p].c_str());
      continue;
    }
    const int load_error = fill_file_entry(state.table, p, input, state.output_args[p]);
    if (state.keep_paths) state.table.output_names[p] = state.output_args[p];
    if (state.table.sizes[p] == 0)
      report(state, p, "cannot read input %s: %s\n", escaped_name(input).c_str(), load_failure_reason(load_error));
  }
  state.figures.assign(static_cast<std::size_t>(num_files), file_figures());
  for (std::int32_t p = 0; p < num_files; ++p) state.figures[p].size = state.table.sizes[p];
  state.own_figures = state.figures;
  state.display.layout = {settings_frame_bytes, total_from::first_start};
  attach_terminal(state.display);
  const parameter_list& codec = codec_settings;
  state.in.assign(static_cast<std::size_t>(codec.frame_size) * codec.channels, 0);
  state.out.assign(static_cast<std::size_t>(codec.max_frame_size) * codec.channels, 0);
  state.cbits.assign(static_cast<std::size_t>(codec.max_packet_size), 0);
  state.pcm_bytes.assign(state.out.size() * 2, 0);
}

int transcode_file(lintvale_state& state, int file) {
  file_figures& figures = state.figures[file];
  if (state.table.sizes[file] == 0) {
    // Reported at set-up. No frame to run and no output to write; its line
    // still carries the running totals that the next file builds on.
    figures.start_time = now();
    figures.frames_done = 0;
    state.own_figures[file] = figures;
    add_earlier_totals(state, file);
    figures.end_time = now();
    figures.failed = true;
    state.own_figures[file].end_time = figures.end_time;
    state.own_figures[file].failed = true;
    ++state.failed_files;
    draw(state, redraw::always);
    release_images(state, file);
    return 0;
  }

  opus_encoder_holder encoder;
  const codec_made encoder_made = make_encoder(codec_settings, encoder);
  if (encoder_made.failed != codec_step::none) {
    report(state, file, encoder_made.failed == codec_step::create ? "failed to create an encoder: %s\n"
                                                            : "failed to set bitrate: %s\n",
           opus_strerror(encoder_made.code));
    return 1;
  }
  opus_decoder_holder decoder;
  const codec_made decoder_made = make_decoder(codec_settings, decoder);
  if (decoder_made.failed != codec_step::none) {
    report(state, file, "failed to create decoder: %s\n", opus_strerror(decoder_made.code));
    return 1;
  }

  figures.start_time = now();
  figures.frames_done = 0;
  if (run_frames(state, file, encoder.get(), decoder.get()) != 0) return 1;
  state.own_figures[file] = figures;
  add_earlier_totals(state, file);
  figures.end_time = now();
  write_output(state, file);
  state.own_figures[file].end_time = figures.end_time;
  state.own_figures[file].failed = figures.failed;
  draw(state, redraw::always);
  release_images(state, file);
  return 0;
}

int run_lintvale(int argc, char** argv) {
  const double started = monotonic_seconds();
  command_line line;
  std::string refusal;
  if (!parse_command_line(argc, argv, option_set{"lintvale", false}, line, refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 2;
  }
  if (line.help || line.version) {
    const std::string text =
        line.help ? help_text("lintvale") : version_text("lintvale", opus_get_version_string());
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (line.paths.empty() || line.paths.size() % 2 != 0) {
    std::fputs(usage_line("lintvale").c_str(), stderr);
    return 2;
  }
  report_files reports;
  if (!open_reports(reports, line.json_path, line.csv_path, refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  lintvale_state state;
  state.quiet = line.quiet;
  state.keep_paths = line.keep_paths;
  state.inputs_raw = line.raw;
  set_up_files(state, line.paths);
  int status = 0;
  for (int file = 0; file < state.table.num_files && status == 0; ++file) status = transcode_file(state, file);
  if (status == 0 && state.failed_files != 0) status = 1;
  // The report and the summary, also after a codec failure ended the run:
  // the file in work and those after it are told as failed.
  run_report report{"lintvale " + std::string(program_version()), opus_get_version_string(), "sequential",
                    usable_processors(), monotonic_seconds() - started, {}};
  for (int file = 0; file < state.table.num_files; ++file) {
    const std::string reason = state.reasons[file].empty() ? "not run: the run ended at a codec failure"
                                                           : state.reasons[file];
    report.files.push_back(report_file(line.paths[2 * file], state.table.output_names[file],
                                       state.own_figures[file], reason));
  }
  if (!write_reports(reports, report, refusal)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", refusal.c_str());
    if (status == 0) status = 1;
  }
  if (!state.quiet) std::fputs(summary_line(report).c_str(), stdout);
  return status;
}
