#include "transcoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "base/monotonic_clock.h"
#include "base/pcm_samples.h"
#include "cli/program_info.h"
#include "codec/codec_settings.h"
#include "codec/opus_codec.h"
#include "files/file_store.h"
#include "process/open_files_limit.h"
#include "process/out_of_memory.h"
#include "report/report_files.h"
#include "run/run_start.h"
#include "stop_cleanup.h"

namespace korvane {

namespace {

void draw(lintvale_state& state, redraw kind) {
  if (!state.quiet) show_progress(state.display, kind);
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
  std::string& reason = state.files[static_cast<std::size_t>(file)].file.reason;
  if (reason.empty()) reason = line;
}

// The bytes of frame k of the file in work, frames in all of frame_bytes
// (zeros past the input's end). Null after a read failure or a change of the
// input, which is reported.
const std::uint8_t* input_frame(lintvale_state& state, int file, std::int32_t frame_bytes, std::int32_t frames,
                                std::int32_t k) {
  failure why;
  const std::uint8_t* bytes = coded_frame(state.input, state.files[file].input, frame_bytes, frames, k, why);
  if (!bytes) report(state, file, "%s\n", why.text.c_str());
  return bytes;
}

// How a file's frame loop ended.
enum class [[nodiscard]] frames_end{done, file_failed, codec_failed};

// The frame loop of a file: every frame through the encoder and the decoder,
// decoded bytes gathered and appended to the output's temporary file.
frames_end run_frames(lintvale_state& state, int file, OpusEncoder* encoder, OpusDecoder* decoder) {
  run_file& record = state.files[static_cast<std::size_t>(file)].file;
  file_figures& figures = state.display.figures[static_cast<std::size_t>(file)];
  const audio_shape& shape = record.shape;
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
    record.encode_cpu_seconds += thread_cpu_seconds() - before;
    if (packet_bytes < 0) {
      report(state, file, "encode failed: %s\n", opus_strerror(packet_bytes));
      return frames_end::codec_failed;
    }
    figures.enc_sec = static_cast<float>((stamp_seconds(monotonic_stamp()) - start) - figures.dec_sec);
    figures.packet_bytes += packet_bytes;

    // A lost packet reaches the decoder as none: it conceals the frame.
    before = thread_cpu_seconds();
    const int frame_size = decode_packet(decoder, params, state.cbits.data(),
                                         packet_lost(record.codec, k) ? 0 : packet_bytes, state.out.data());
    record.decode_cpu_seconds += thread_cpu_seconds() - before;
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
  file_figures& figures = state.display.figures[static_cast<std::size_t>(file)];
  const file_figures& before = state.display.figures[static_cast<std::size_t>(file) - 1];
  figures.dec_sec += before.dec_sec;
  figures.enc_sec += before.enc_sec;
}

// Renames the finished output over its name. False after a failure, which is reported.
bool commit(lintvale_state& state, int file) {
  // Its last frame is through: an input that changed since it was read
  // (one read in a single piece is seen here again) has no output.
  const lintvale_file& f = state.files[static_cast<std::size_t>(file)];
  failure why;
  if (!input_unchanged_at(f.file.input_arg, f.input.file.identity, why)) {
    report(state, file, "%s\n", input_failure_line(f.file.input_arg, why.text).c_str());
    return false;
  }
  // Forgotten after the rename: a stop in between finds no file to remove.
  const bool renamed = commit_output(state.output.file, why);
  forget_temporary_output();
  if (renamed) return true;
  report(state, file, "%s\n", output_failure_line(f.file.output_arg, why.text).c_str());
  return false;
}

void fail_file(lintvale_state& state, int file) {
  discard_audio_output(state.output);
  forget_temporary_output();
  state.display.figures[static_cast<std::size_t>(file)].failed = true;
  ++state.failed_files;
}

// Closes the file and drops its decoder; what it was stays in its record.
void release_input(lintvale_state& state, int file) {
  state.files[static_cast<std::size_t>(file)].input = audio_input();
}

// Memory ran out in file's work: its temporary output goes and the run ends
// there, the file in work and those after it failed with the run's line.
void end_for_memory(lintvale_state& state, int file) {
  discard_audio_output(state.output);
  forget_temporary_output();
  state.out_of_memory = true;
  state.memory_stop = true;
  state.display.figures[static_cast<std::size_t>(file)].failed = true;
  state.files[static_cast<std::size_t>(file)].file.figures.failed = true;
  ++state.failed_files;
}

// The run's report, the file in work and those after it failed when the run
// ended early (a codec failure, memory that ran out).
run_report make_report(const lintvale_state& state, const run_start& start, const command_line& line, int status) {
  std::vector<const run_file*> files;
  for (const lintvale_file& f : state.files) files.push_back(&f.file);
  const run_end end{
      "lintvale", "sequential", status, 0, 0, state.memory_stop, "not run: the run ended at a codec failure"};
  return make_run_report(start, line, end, files);
}

}  // namespace

void set_up_files(lintvale_state& state, const command_line& line) {
  // Every file's record first, the state's last of them (their count says
  // they are all there): memory that runs out after them leaves each file a
  // place in the report.
  std::vector<run_file> records = make_run_files(line);
  std::vector<lintvale_file> files(records.size());
  for (std::size_t p = 0; p < files.size(); ++p) {
    files[p].file = std::move(records[p]);
    files[p].file.encode_cpu_seconds = files[p].file.decode_cpu_seconds = 0;
  }
  state.display.names.assign(files.size(), std::string());
  state.display.figures.assign(files.size(), file_figures());
  state.files.swap(files);
  // A refused pair is not opened: it fails as an input that cannot be read.
  std::string moved;
  const std::vector<std::string> refused = check_run_pairs("lintvale", line, moved);
  // Before anything is drawn, so that it stands above the display.
  if (!moved.empty()) std::fprintf(state.errors, "%s\n", moved.c_str());
  for (std::size_t p = 0; p < state.files.size(); ++p) {
    lintvale_file& f = state.files[p];
    const int file = static_cast<int>(p);
    state.display.names[p] = f.file.name;
    if (!refused[p].empty()) {
      report(state, file, "%s\n", refused[p].c_str());
      continue;
    }
    failure why;
    try {
      if (open_audio_input(f.file.input_arg, f.file.take_raw, f.file.codec, f.input, why)) {
        f.file.size = display_bytes(f.input.shape);
        f.file.input_bytes = f.input.file.size;
        f.file.shape = f.input.shape;
        // A warning is no failure: told unless -q, and kept for the report.
        f.file.warnings = f.input.warnings;
        for (const std::string& warning : f.file.warnings)
          if (!state.quiet) std::fprintf(state.errors, "%s\n", warning.c_str());
      } else {
        state.out_of_memory = state.out_of_memory || why.code == ENOMEM;
        report(state, file, "%s\n", why.text.c_str());
      }
    } catch (const std::bad_alloc&) {
      // It fails as an input that cannot be read, told by the run's line.
      f.input = audio_input();
      f.file.memory_failed = true;
      state.out_of_memory = true;
    }
  }
  for (std::size_t p = 0; p < state.files.size(); ++p)
    state.display.figures[p].size = state.files[p].file.figures.size = state.files[p].file.size;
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
  run_file& record = state.files[static_cast<std::size_t>(file)].file;
  file_figures& figures = state.display.figures[static_cast<std::size_t>(file)];
  bool openable = record.size != 0;
  if (openable) {
    // Made before the first frame: an output that cannot be made fails its
    // file before its encoding.
    const audio_output_plan plan =
        output_plan(record, "lintvale", static_cast<std::size_t>(lintvale_buffer_frames) * settings_frame_bytes);
    failure why;
    openable = create_audio_output(record.output_name, plan, state.output, why);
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
    record.figures = figures;
    add_earlier_totals(state, file);
    figures.end_time = monotonic_stamp();
    figures.failed = true;
    record.figures.end_time = figures.end_time;
    record.figures.failed = true;
    ++state.failed_files;
    draw(state, redraw::always);
    release_input(state, file);
    return true;
  }

  opus_encoder_holder encoder;
  const parameter_list params = coding_parameters(record.shape);
  const codec_made encoder_made = make_encoder(params, record.codec, encoder);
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
  record.figures = figures;
  add_earlier_totals(state, file);
  figures.end_time = monotonic_stamp();
  if (end == frames_end::file_failed || !commit(state, file)) fail_file(state, file);
  record.figures.end_time = figures.end_time;
  record.figures.failed = figures.failed;
  draw(state, redraw::always);
  release_input(state, file);
  return true;
}

int run_lintvale(int argc, char** argv) {
  // Its temporary output goes with it, as on a stop.
  end_on_out_of_memory("lintvale", remove_temporary_output);
  const run_start start = start_of_run(argc, argv);
  command_line line;
  command_answer answer;
  if (!take_command_line(argc, argv, option_set{"lintvale", false, true}, line, answer)) {
    std::fputs(answer.text.c_str(), answer.to_standard_output ? stdout : stderr);
    return answer.status;
  }
  if (line.paths.empty() || line.paths.size() % 2 != 0) {
    std::fputs(usage_line("lintvale").c_str(), stderr);
    return 2;
  }
  // Before any file is opened.
  open_files_limit limit;
  failure not_raised;
  const bool raised = raise_open_files_limit(limit, not_raised);
  run_reports reports;
  failure refusal;
  if (!take_run_reports(line, start, reports, refusal)) {
    std::fprintf(stderr, "%s\n", refusal.text.c_str());
    return 1;
  }
  lintvale_state state;
  state.quiet = line.quiet;
  state.display.mode = line.progress;
  if (line.progress == progress_mode::json) state.display.out = stderr;
  try {
    set_up_files(state, line);
  } catch (const std::bad_alloc&) {
    // No file runs: each fails with the run's line.
    state.out_of_memory = true;
    state.memory_stop = true;
  }
  install_stop_cleanup();
  bool goes_on = !state.memory_stop;
  for (int file = 0; file < static_cast<int>(state.files.size()) && goes_on; ++file) {
    try {
      goes_on = transcode_file(state, file);
    } catch (const std::bad_alloc&) {
      end_for_memory(state, file);
      goes_on = false;
    }
  }
  int short_of_descriptors = 0;  // files that failed for want of a file descriptor
  for (const lintvale_file& f : state.files) short_of_descriptors += tells_of_open_files_limit(f.file.reason) ? 1 : 0;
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
  give_back_memory(reports.reserve);
  int status = goes_on && state.failed_files == 0 && !state.out_of_memory ? 0 : 1;
  // The report and the summary, also after a codec failure or memory ended
  // the run: the file in work and those after it are told as failed. Memory
  // that runs out on the way makes both again, once, now with status 1.
  for (int attempt = 0;; ++attempt) {
    try {
      const run_report report = make_report(state, start, line, status);
      bool written = false;
      {
        // A stop now comes once the reports are whole: its handler would leave
        // their temporary files behind.
        const signals_blocked held = hold_stops();
        written = write_reports(reports.files, report, refusal);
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
