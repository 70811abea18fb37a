#include "transcoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "base/monotonic_clock.h"
#include "base/name_escape.h"
#include "base/pcm_samples.h"
#include "cli/command_line.h"
#include "cli/program_info.h"
#include "codec/codec_settings.h"
#include "codec/opus_codec.h"
#include "files/file_store.h"
#include "files/pair_check.h"
#include "process/machine_info.h"
#include "process/open_files_limit.h"
#include "process/out_of_memory.h"
#include "process/resource_usage.h"
#include "process/usable_processors.h"
#include "stop_cleanup.h"

namespace korvane {

namespace {

// The run's line when memory runs out, and the reason of the files it failed.
constexpr const char* memory_line = "lintvale: out of memory";

void draw(lintvale_state& state, redraw kind) {
  if (!state.quiet) show_progress(state.display, state.table.names, state.figures, kind);
}

// Reports one failure line (format ends with its line break), and keeps it
// as file's reason for the report when it is the first. The display's
// pending erase sequences go out first, so that on a terminal the line lands
// above the next block instead of being erased by it.
template <typename... Args>
void report(lintvale_state& state, int file, const char* format, Args... args) {
  // Sized first: a line with a long path is never cut (and never loses its line break).
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(line.data(), line.size() + 1, format, args...);
  std::fflush(state.display.out);
  std::fputs(line.c_str(), state.errors);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (state.reasons[file].empty()) state.reasons[file] = line;
}

// The bytes of frame k of the file in work, frames in all of frame_bytes
// (zeros past the input's end). Null after a read failure or a change of the
// input, which is reported.
const std::uint8_t* input_frame(lintvale_state& state, int file, std::int32_t frame_bytes, std::int32_t frames,
                                std::int32_t k) {
  failure why;
  const std::uint8_t* bytes = coded_frame(state.input, state.inputs[file], frame_bytes, frames, k, why);
  if (!bytes) report(state, file, "%s\n", why.text.c_str());
  return bytes;
}

// How a file's frame loop ended.
enum class [[nodiscard]] frames_end{done, file_failed, codec_failed};

// The frame loop of a file: every frame through the encoder and the decoder,
// decoded bytes gathered and appended to the output's temporary file.
frames_end run_frames(lintvale_state& state, int file, OpusEncoder* encoder, OpusDecoder* decoder) {
  file_figures& figures = state.figures[file];
  const audio_shape& shape = state.inputs[file].shape;
  const parameter_list params = coding_parameters(shape);
  const std::int32_t frame = frame_bytes(params);
  const std::int32_t frames = coded_frame_count(shape, output_aligned(state.output.plan));
  const std::size_t samples = static_cast<std::size_t>(params.frame_size) * params.channels;
  std::uint8_t* pcm = state.pcm_bytes.data();
  const double start = stamp_seconds(figures.start_time);
  failure why;
  for (;;) {
    const std::int32_t k = figures.frames_done;
    // A short last frame comes padded with zeros, as the encoder takes it.
    const std::uint8_t* input = input_frame(state, file, frame, frames, k);
    if (!input) return frames_end::file_failed;
    get_samples(input, samples, state.in.data());  // little-endian bytes to samples

    double before = thread_cpu_seconds();
    const int packet_bytes =
        encode_frame(encoder, params, state.in.data(), state.cbits.data(), static_cast<int>(state.cbits.size()));
    state.encode_cpu_seconds[static_cast<std::size_t>(file)] += thread_cpu_seconds() - before;
    if (packet_bytes < 0) {
      report(state, file, "encode failed: %s\n", opus_strerror(packet_bytes));
      return frames_end::codec_failed;
    }
    figures.enc_sec = static_cast<float>((stamp_seconds(monotonic_stamp()) - start) - figures.dec_sec);
    figures.packet_bytes += packet_bytes;

    // A lost packet reaches the decoder as none: it conceals the frame.
    before = thread_cpu_seconds();
    const int frame_size = decode_packet(decoder, params, state.cbits.data(),
                                         packet_lost(state.codec, k) ? 0 : packet_bytes, state.out.data());
    state.decode_cpu_seconds[static_cast<std::size_t>(file)] += thread_cpu_seconds() - before;
    if (frame_size < 0) {
      report(state, file, "decoder failed: %s\n", opus_strerror(frame_size));
      return frames_end::codec_failed;
    }
    figures.dec_sec = static_cast<float>((stamp_seconds(monotonic_stamp()) - start) - figures.enc_sec);

    put_samples(pcm, state.out.data(), static_cast<std::size_t>(frame_size) * params.channels);
    // Only the input's length is stored (audio_output.h): a short frame's decoded tail is dropped.
    if (!write_packet(state.output, state.cbits.data(), static_cast<std::size_t>(packet_bytes), why) ||
        !write_decoded(state.output, pcm, static_cast<std::size_t>(frame), why)) {
      report(state, file, "%s\n", why.text.c_str());
      return frames_end::file_failed;
    }
    const bool last = k + 1 == frames;
    if (last && !finish_audio_output(state.output, why)) {
      report(state, file, "%s\n", why.text.c_str());
      return frames_end::file_failed;
    }

    // Drawn before the counter moves: the bar shows the frames done before this one.
    draw(state, redraw::skippable);
    figures.frames_done = k + 1;
    if (last) return frames_end::done;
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

// Renames the finished output over its name. False after a failure, which is reported.
bool commit(lintvale_state& state, int file) {
  // Its last frame is through: an input that changed since it was read
  // (one read in a single piece is seen here again) has no output.
  failure why;
  if (!input_unchanged_at(state.input_args[file], state.inputs[file].file.identity, why)) {
    report(state, file, "%s\n", input_failure_line(state.input_args[file], why.text).c_str());
    return false;
  }
  // Forgotten after the rename: a stop in between finds no file to remove.
  const bool renamed = commit_output(state.output.file, why);
  forget_temporary_output();
  if (renamed) return true;
  report(state, file, "%s\n", output_failure_line(state.output_args[file], why.text).c_str());
  return false;
}

void fail_file(lintvale_state& state, int file) {
  discard_audio_output(state.output);
  forget_temporary_output();
  state.figures[file].failed = true;
  ++state.failed_files;
}

// Closes the file and drops its decoder; what it was (its shape and size)
// stays for the report.
void release_input(lintvale_state& state, int file) {
  audio_input& input = state.inputs[file];
  const audio_shape shape = input.shape;
  const std::int64_t size = input.file.size;
  input = audio_input();
  input.shape = shape;
  input.file.size = size;
}

// Memory ran out in file's work: its temporary output goes and the run ends
// there, the file in work and those after it failed with the run's line.
void end_for_memory(lintvale_state& state, int file) {
  discard_audio_output(state.output);
  forget_temporary_output();
  state.out_of_memory = true;
  state.memory_stop = true;
  state.figures[file].failed = true;
  state.own_figures[file].failed = true;
  ++state.failed_files;
}

// What a run's report is made of besides the state.
struct lintvale_run {
  const command_line* line = nullptr;                   // the options and the pairs
  const std::vector<std::string>* arguments = nullptr;  // the command line, the program's name first
  double started = 0;                                   // monotonic seconds at the start
  std::time_t started_at = 0;                           // the time of day then
};

// The run's report. A file whose set-up memory did not reach is told as one
// not run, failed for it.
run_report make_report(const lintvale_state& state, const lintvale_run& run, int status) {
  const command_line& line = *run.line;
  run_report report;
  report.program = "lintvale " + std::string(program_version());
  report.libopus = opus_get_version_string();
  report.mode = "sequential";
  report.cores = usable_processors();
  report.wall_seconds = monotonic_seconds() - run.started;
  report.started_at = utc_time_text(run.started_at);
  report.arguments = *run.arguments;
  report.exit_status = status;
  report.settings = line.codec;
  report.usage = read_resource_usage(0);  // no children
  report.machine = read_machine();
  const std::size_t files = line.paths.size() / 2;
  output_format forced = output_format::raw;
  const bool all_one_format = parse_output_format(line.to, forced);
  for (std::size_t file = 0; file < files; ++file) {
    const std::string& input_arg = line.paths[2 * file];
    const std::string& output_arg = line.paths[2 * file + 1];
    const std::string output_name = output_name_of(output_arg, line.keep_paths);
    if (file >= static_cast<std::size_t>(state.table.num_files)) {
      file_report f = report_file(input_arg, output_name, file_figures(), memory_line);
      set_audio_columns(f, false, 0, audio_shape(), all_one_format ? forced : output_format_for_name(output_arg));
      report.files.push_back(f);
      continue;
    }
    const std::string reason = !state.reasons[file].empty() ? state.reasons[file]
                               : state.memory_failed[file] || state.memory_stop
                                   ? memory_line
                                   : "not run: the run ended at a codec failure";
    file_report f = report_file(input_arg, output_name, state.own_figures[file], reason);
    const audio_input& input = state.inputs[file];
    set_audio_columns(f, state.table.sizes[file] != 0, input.file.size, input.shape, state.formats[file]);
    f.encode_cpu_seconds = state.encode_cpu_seconds[file];
    f.decode_cpu_seconds = state.decode_cpu_seconds[file];
    f.warnings = state.warnings[file];
    report.files.push_back(f);
  }
  return report;
}

}  // namespace

void set_up_files(lintvale_state& state, const std::vector<std::string>& args) {
  const auto num_files = static_cast<std::int32_t>(args.size() / 2);
  const auto count = static_cast<std::size_t>(num_files);
  // Every file's entries first, the table last of them (its count says they
  // are all there): memory that runs out after them leaves each file a place
  // in the report.
  state.reasons.assign(count, std::string());
  state.warnings.assign(count, std::vector<std::string>());
  state.memory_failed.assign(count, false);
  state.inputs.clear();
  state.inputs.resize(count);
  state.formats.assign(count, output_format::raw);
  state.figures.assign(count, file_figures());
  state.own_figures.assign(count, file_figures());
  state.encode_cpu_seconds.assign(count, 0);
  state.decode_cpu_seconds.assign(count, 0);
  state.table = make_file_table(num_files);
  state.output_args.clear();
  state.input_args.clear();
  split_pairs(args, state.input_args, state.output_args);
  output_format forced = output_format::raw;
  const bool all_one_format = parse_output_format(state.to, forced);
  // A refused pair is not opened: it fails as an input that cannot be read.
  const pair_check_options checks{state.keep_paths, all_one_format};
  const std::vector<std::string> refused = check_pairs(state.input_args, state.output_args, checks);
  // Before anything is drawn, so that it stands above the display.
  const std::string moved =
      state.quiet ? std::string() : moved_output_line("lintvale", state.output_args, refused, checks);
  if (!moved.empty()) std::fprintf(state.errors, "%s\n", moved.c_str());
  for (std::int32_t p = 0; p < num_files; ++p) {
    const std::string& input = state.input_args[p];
    name_file_entry(state.table, p, input, state.output_args[p]);
    if (state.keep_paths) state.table.output_names[p] = state.output_args[p];
    state.formats[p] = all_one_format ? forced : output_format_for_name(state.output_args[p]);
    if (!refused[p].empty()) {
      report(state, p, "%s\n", refused[p].c_str());
      continue;
    }
    failure why;
    try {
      if (open_audio_input(input, state.inputs_raw, state.codec, state.inputs[p], why)) {
        state.table.sizes[p] = display_bytes(state.inputs[p].shape);
        // A warning is no failure: told unless -q, and kept for the report.
        state.warnings[p] = state.inputs[p].warnings;
        for (const std::string& line : state.warnings[p])
          if (!state.quiet) std::fprintf(state.errors, "%s\n", line.c_str());
      } else {
        state.out_of_memory = state.out_of_memory || why.code == ENOMEM;
        report(state, p, "%s\n", why.text.c_str());
      }
    } catch (const std::bad_alloc&) {
      // It fails as an input that cannot be read, told by the run's line.
      state.inputs[p] = audio_input();
      state.memory_failed[p] = true;
      state.out_of_memory = true;
    }
  }
  for (std::int32_t p = 0; p < num_files; ++p) state.figures[p].size = state.own_figures[p].size = state.table.sizes[p];
  state.display.layout = {settings_frame_bytes, total_from::first_start};
  attach_terminal(state.display);
  const parameter_list& codec = codec_settings;
  state.in.assign(static_cast<std::size_t>(codec.frame_size) * codec.channels, 0);
  state.out.assign(static_cast<std::size_t>(codec.max_frame_size) * codec.channels, 0);
  state.cbits.assign(static_cast<std::size_t>(codec.max_packet_size), 0);
  state.pcm_bytes.assign(state.out.size() * 2, 0);
  begin_input_pieces(state.input, settings_frame_bytes);
}

bool transcode_file(lintvale_state& state, int file) {
  file_figures& figures = state.figures[file];
  bool openable = state.table.sizes[file] != 0;
  if (openable) {
    // Made before the first frame: an output that cannot be made fails its
    // file before its encoding.
    const std::string& output_name = state.table.output_names[file];
    audio_output_plan plan;
    plan.shape = state.inputs[file].shape;
    plan.format = state.formats[file];
    plan.align = state.align;
    plan.message_name = state.output_args[file];
    plan.program = "lintvale " + std::string(program_version());
    plan.libopus = opus_get_version_string();
    plan.piece_bytes = static_cast<std::size_t>(lintvale_buffer_frames) * settings_frame_bytes;
    failure why;
    openable = create_audio_output(output_name, plan, state.output, why);
    if (openable) {
      remember_temporary_output(state.output.file.temp_name);
    } else {
      state.out_of_memory = state.out_of_memory || why.code == ENOMEM;
      report(state, file, "%s\n", why.text.c_str());
    }
  }
  if (!openable) {
    // Reported already. No frame to run and no output to write; its line
    // still carries the running totals that the next file builds on.
    figures.start_time = monotonic_stamp();
    figures.frames_done = 0;
    state.own_figures[file] = figures;
    add_earlier_totals(state, file);
    figures.end_time = monotonic_stamp();
    figures.failed = true;
    state.own_figures[file].end_time = figures.end_time;
    state.own_figures[file].failed = true;
    ++state.failed_files;
    draw(state, redraw::always);
    release_input(state, file);
    return true;
  }

  opus_encoder_holder encoder;
  const parameter_list params = coding_parameters(state.inputs[file].shape);
  const codec_made encoder_made = make_encoder(params, state.codec, encoder);
  if (encoder_made.failed != codec_step::none) {
    const char* format = encoder_made.failed == codec_step::create       ? "failed to create an encoder: %s\n"
                         : encoder_made.failed == codec_step::bitrate    ? "failed to set bitrate: %s\n"
                         : encoder_made.failed == codec_step::complexity ? "failed to set the complexity: %s\n"
                                                                         : "failed to set the VBR mode: %s\n";
    state.out_of_memory = state.out_of_memory || encoder_made.code == OPUS_ALLOC_FAIL;
    report(state, file, format, opus_strerror(encoder_made.code));
    return false;
  }
  opus_decoder_holder decoder;
  const codec_made decoder_made = make_decoder(params, decoder);
  if (decoder_made.failed != codec_step::none) {
    state.out_of_memory = state.out_of_memory || decoder_made.code == OPUS_ALLOC_FAIL;
    report(state, file, "failed to create decoder: %s\n", opus_strerror(decoder_made.code));
    return false;
  }

  figures.start_time = monotonic_stamp();
  figures.frames_done = 0;
  restart_input_pieces(state.input);
  const frames_end end = run_frames(state, file, encoder.get(), decoder.get());
  if (end == frames_end::codec_failed) return false;
  state.own_figures[file] = figures;
  add_earlier_totals(state, file);
  figures.end_time = monotonic_stamp();
  if (end == frames_end::file_failed || !commit(state, file)) fail_file(state, file);
  state.own_figures[file].end_time = figures.end_time;
  state.own_figures[file].failed = figures.failed;
  draw(state, redraw::always);
  release_input(state, file);
  return true;
}

int run_lintvale(int argc, char** argv) {
  // Its temporary output goes with it, as on a stop.
  end_on_out_of_memory("lintvale", remove_temporary_output);
  const double started = monotonic_seconds();
  const std::time_t started_at = std::time(nullptr);
  const std::vector<std::string> arguments = arguments_of(argc, argv);
  command_line line;
  failure refusal;
  if (!parse_command_line(argc, argv, option_set{"lintvale", false, true}, line, refusal)) {
    std::fprintf(stderr, "%s\n", refusal.text.c_str());
    return 2;
  }
  if (line.help || line.version) {
    const std::string text = line.help ? help_text("lintvale") : version_text("lintvale", opus_get_version_string());
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (line.paths.empty() || line.paths.size() % 2 != 0) {
    std::fputs(usage_line("lintvale").c_str(), stderr);
    return 2;
  }
  // Before any file is opened.
  open_files_limit limit;
  failure not_raised;
  const bool raised = raise_open_files_limit(limit, not_raised);
  std::vector<std::string> inputs, outputs;
  split_pairs(line.paths, inputs, outputs);
  report_files reports;
  if (!take_reports(reports, line, inputs, outputs, refusal)) {
    std::fprintf(stderr, "%s\n", refusal.text.c_str());
    return 1;
  }
  // Room for the report at the end, however short of memory the run was.
  memory_reserve reserve;
  hold_back_memory(reserve, report_reserve_bytes(static_cast<int>(inputs.size()), command_line_bytes(arguments)));
  lintvale_state state;
  state.quiet = line.quiet;
  state.keep_paths = line.keep_paths;
  state.inputs_raw = line.raw;
  state.to = line.to;
  state.align = line.align;
  state.codec = line.codec;
  state.display.mode = line.progress;
  if (line.progress == progress_mode::json) state.display.out = stderr;
  try {
    set_up_files(state, line.paths);
  } catch (const std::bad_alloc&) {
    // No file runs: each fails with the run's line.
    state.out_of_memory = true;
    state.memory_stop = true;
  }
  install_stop_cleanup();
  bool goes_on = !state.memory_stop;
  for (int file = 0; file < state.table.num_files && goes_on; ++file) {
    try {
      goes_on = transcode_file(state, file);
    } catch (const std::bad_alloc&) {
      end_for_memory(state, file);
      goes_on = false;
    }
  }
  int short_of_descriptors = 0;  // files that failed for want of a file descriptor
  for (const std::string& reason : state.reasons) short_of_descriptors += tells_of_open_files_limit(reason) ? 1 : 0;
  if (short_of_descriptors > 0) {
    std::fflush(state.display.out);  // the last block first
    const std::string told =
        open_files_limit_line("lintvale", short_of_descriptors, limit, raised ? std::string() : not_raised.text);
    std::fprintf(state.errors, "%s\n", told.c_str());
  }
  if (state.out_of_memory) {
    std::fflush(state.display.out);
    tell_out_of_memory();
  }
  // What the files' work held goes back for the report, with the reserve.
  release_audio_output(state.output);
  byte_buffer().swap(state.input.piece);
  give_back_memory(reserve);
  int status = goes_on && state.failed_files == 0 && !state.out_of_memory ? 0 : 1;
  // The report and the summary, also after a codec failure or memory ended
  // the run: the file in work and those after it are told as failed. Memory
  // that runs out on the way makes both again, once, now with status 1.
  const lintvale_run run{&line, &arguments, started, started_at};
  for (int attempt = 0;; ++attempt) {
    try {
      const run_report report = make_report(state, run, status);
      bool written = false;
      {
        // A stop now comes once the reports are whole: its handler would leave
        // their temporary files behind.
        const stops_held held;
        written = write_reports(reports, report, refusal);
      }
      if (!written) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", refusal.text.c_str());
        if (status == 0) status = 1;
      }
      if (!state.quiet) std::fputs(summary_line(report).c_str(), stdout);
      return status;
    } catch (const std::bad_alloc&) {
      std::fflush(state.display.out);
      tell_out_of_memory();
      status = 1;
      if (attempt > 0) return status;
    }
  }
}

}  // namespace korvane
