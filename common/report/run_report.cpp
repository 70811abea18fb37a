/*
 * Turns one run's results into a JSON object, a CSV table and a one-line summary, all returned as
 * strings. report_file and set_audio_columns fill the entry of a file; report_json and report_csv
 * then share numbers_of and settings_fields, so a figure is formatted alike in both. An empty
 * string from numbers_of stands for a missing figure, which is an empty CSV field and a JSON null.
 * report_start recognises the opening bytes of these same shapes, so changes to how a report
 * begins concern it too.
 */
#include "report/run_report.h"

#include <cerrno>
#include <cstring>

#include "base/name_escape.h"
#include "base/report_text.h"
#include "codec/codec_settings.h"

namespace korvane {

namespace {

// The CSV header, and the shorter ones that reports of earlier releases
// begin with (report_start): without the audio's formats;
const char* const csv_header_without_formats =
    "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason";
// without the run's figures and the files' rates; and the whole one.
const char* const csv_header_without_rates =
    "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
    "input_format,sample_rate,channels,output_format";
// The names must stay in the order report_csv writes the values: the file's own columns up to
// decode_cpu_seconds, then those of csv_run_columns, then warnings. report_start cuts
// csv_warnings_column off the end, so warnings has to stay last.
const char* const csv_header =
    "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
    "input_format,sample_rate,channels,output_format,bitrate_bps,realtime_factor,encode_cpu_seconds,"
    "decode_cpu_seconds,bitrate,complexity,frame_ms,vbr,application,loss_percent,loss_seed,cpu_model,processors,kernel,"
    "host,"
    "started_at,exit_status,user_cpu_seconds,system_cpu_seconds,peak_memory_bytes,command_line,warnings";
// The column the header before the files' warnings did not have.
const char* const csv_warnings_column = ",warnings";

// A result longer than 127 characters is cut, so free text such as paths is joined with + outside
// it. A failed conversion gives an empty string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[128];
  const int n = std::snprintf(text, sizeof text, pattern, args...);
  return std::string(text, n > 0 ? (static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1) : 0);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""". The test runs on report_text's result, since that is what gets
// written.
std::string csv_field(const std::string& raw) {
  const std::string text = report_text(raw);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

int files_failed(const run_report& report) {
  int failed = 0;
  for (const file_report& f : report.files) failed += f.failed ? 1 : 0;
  return failed;
}

// Only files that did not fail add audio: 600 s of it in 4 s gives 150. A run of no length gives 0
// rather than a division by zero.
double per_wall_second(const run_report& report) {
  return report.wall_seconds > 0 ? audio_seconds(report) / report.wall_seconds : 0;
}

// The figures of a file in the order both shapes give them, each formatted;
// bitrate and realtime empty for a failed file (null in JSON).
struct file_numbers {
  std::string bytes, frames, encode, decode, total, packets, bitrate, realtime, encode_cpu, decode_cpu;
};

// A file's own seconds of audio: its input's duration, or its bytes as
// 48 kHz stereo.
double file_audio_seconds(const file_report& f) {
  const double bytes_per_second = static_cast<double>(codec_settings.sample_rate) * codec_settings.channels * 2;
  // A negative audio_seconds marks a duration that was not given, while 0 is a real length. By
  // bytes, 48000 samples of two 16-bit channels make 192000 bytes a second, so 384000 bytes are 2
  // s.
  return f.audio_seconds >= 0 ? f.audio_seconds : static_cast<double>(f.bytes) / bytes_per_second;
}

// The settings in the order both shapes give them, each formatted as the
// options write them (texts as they stand): frame_ms and loss_percent are
// numbers with a decimal point where they need one ("2.5", "60").
std::vector<std::string> settings_fields(const codec_options& settings) {
  // settings_json picks these by index and the CSV header names them by position, so a new or
  // moved entry must be carried into both.
  return {format("%d", static_cast<int>(settings.bitrate)),
          format("%d", settings.complexity),
          frame_ms_text(settings.frame_us),
          vbr_name(settings.vbr),
          application_name(settings.application),
          loss_percent_text(settings.loss_ppm),
          format("%u", static_cast<unsigned>(settings.loss_seed))};
}

std::string settings_json(const codec_options& settings) {
  const std::vector<std::string> v = settings_fields(settings);
  return "{\"bitrate\": " + v[0] + ", \"complexity\": " + v[1] + ", \"frame_ms\": " + v[2] +
         ", \"vbr\": " + json_quoted(v[3]) + ", \"application\": " + json_quoted(v[4]) + ", \"loss_percent\": " + v[5] +
         ", \"loss_seed\": " + v[6] + "}";
}

std::string machine_json(const machine_info& machine) {
  return "{\"cpu_model\": " + json_quoted(machine.cpu_model) + format(", \"processors\": %d", machine.processors) +
         ", \"kernel\": " + json_quoted(machine.kernel) + ", \"host\": " + json_quoted(machine.host) + "}";
}

// The command line as a JSON array, on one line (a line break in an
// argument is written as \n).
std::string arguments_json(const std::vector<std::string>& arguments) {
  std::string s = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) s += (i > 0 ? ", " : "") + json_quoted(arguments[i]);
  return s + "]";
}

// The run's columns of every CSV record, from bitrate on, with the comma
// before them.
std::string csv_run_columns(const run_report& report) {
  std::string s;
  for (const std::string& field : settings_fields(report.settings)) s += ',' + csv_field(field);
  const machine_info& m = report.machine;
  s += ',' + csv_field(m.cpu_model) + format(",%d,", m.processors) + csv_field(m.kernel) + ',' + csv_field(m.host);
  s += ',' + csv_field(report.started_at) + format(",%d", report.exit_status);
  s += format(",%.6f,%.6f,%lld", report.usage.user_cpu_seconds, report.usage.system_cpu_seconds,
              static_cast<long long>(report.usage.peak_memory_bytes));
  // csv_field wraps the whole JSON array, so its commas and quotes stay within one column.
  return s + ',' + csv_field(arguments_json(report.arguments));
}

// For 10 s of audio, 80000 packet bytes give 80000 * 8 / 10 = 64000.0 bit/s, and a total of 0.5 s
// gives a real-time factor of 20.000. A zero divisor gives 0, and negative processor seconds leave
// their text empty.
file_numbers numbers_of(const file_report& f) {
  const double audio = file_audio_seconds(f);
  return {format("%lld", static_cast<long long>(f.bytes)),
          format("%d", static_cast<int>(f.frames)),
          format("%.6f", f.encode_seconds),
          format("%.6f", f.decode_seconds),
          format("%.6f", f.total_seconds),
          format("%lld", static_cast<long long>(f.packet_bytes)),
          f.failed ? "" : format("%.1f", audio > 0 ? static_cast<double>(f.packet_bytes) * 8 / audio : 0.0),
          f.failed ? "" : format("%.3f", f.total_seconds > 0 ? audio / f.total_seconds : 0.0),
          f.encode_cpu_seconds < 0 ? "" : format("%.6f", f.encode_cpu_seconds),
          f.decode_cpu_seconds < 0 ? "" : format("%.6f", f.decode_cpu_seconds)};
}

}  // namespace

// A file counts as failed when it is marked so or is not finished, so one cut off by an early stop
// is a failure too, with "not finished" where the caller has no reason. A reason passed for a file
// that is done is dropped.
file_report report_file(const std::string& input, const std::string& output, const file_figures& figures,
                        const std::string& reason) {
  file_report f;
  f.input = input;
  f.output = output;
  f.bytes = figures.size > 0 ? figures.size : 0;
  f.frames = figures.frames_done;
  f.encode_seconds = figures.enc_sec;
  f.decode_seconds = figures.dec_sec;
  // Without both stamps the difference would mean nothing, so total_seconds keeps its initial
  // value.
  if (is_stamped(figures.start_time) && is_finished(figures))
    f.total_seconds = stamp_seconds(figures.end_time) - stamp_seconds(figures.start_time);
  f.packet_bytes = figures.packet_bytes;
  f.failed = figures.failed || !is_finished(figures);
  if (f.failed) f.reason = reason.empty() ? "not finished" : reason;
  return f;
}

// Call it after report_file, whose bytes it replaces. An input that was not opened gets zeros and
// an empty input format, but its output format is still given. The parameter format hides the
// helper of that name in here.
void set_audio_columns(file_report& f, bool opened, std::int64_t input_bytes, const audio_shape& shape,
                       output_format format) {
  f.bytes = opened ? input_bytes : 0;
  f.audio_seconds = audio_seconds(shape);
  f.input_format = opened ? shape.format : "";
  f.sample_rate = opened ? shape.source_rate : 0;
  f.channels = opened ? shape.channels : 0;
  f.output_format = output_format_name(format);
}

double audio_seconds(const run_report& report) {
  double total = 0;
  for (const file_report& f : report.files)
    if (!f.failed) total += file_audio_seconds(f);
  return total;
}

std::string report_json(const run_report& report) {
  const int failed = files_failed(report);
  std::string s = "{\n";
  // report_start looks for exactly this opening, down to the spaces, so program has to stay the
  // first key.
  s += "  \"program\": " + json_quoted(report.program) + ",\n";
  s += "  \"libopus\": " + json_quoted(report.libopus) + ",\n";
  s += "  \"mode\": " + json_quoted(report.mode) + ",\n";
  s += format("  \"cores\": %d,\n", report.cores);
  // Left out when there is none, so a reader must not count on the key.
  if (report.port_base > 0) s += format("  \"port_base\": %d,\n", report.port_base);
  s += format("  \"wall_seconds\": %.6f,\n", report.wall_seconds);
  s += format("  \"audio_seconds\": %.6f,\n", audio_seconds(report));
  s += format("  \"audio_seconds_per_wall_second\": %.1f,\n", per_wall_second(report));
  s += format("  \"files_done\": %d,\n", static_cast<int>(report.files.size()) - failed);
  s += format("  \"files_failed\": %d,\n", failed);
  s += "  \"started_at\": " + json_quoted(report.started_at) + ",\n";
  s += "  \"command_line\": " + arguments_json(report.arguments) + ",\n";
  s += format("  \"exit_status\": %d,\n", report.exit_status);
  s += format("  \"user_cpu_seconds\": %.6f,\n", report.usage.user_cpu_seconds);
  s += format("  \"system_cpu_seconds\": %.6f,\n", report.usage.system_cpu_seconds);
  s += format("  \"peak_memory_bytes\": %lld,\n", static_cast<long long>(report.usage.peak_memory_bytes));
  s += "  \"settings\": " + settings_json(report.settings) + ",\n";
  s += "  \"machine\": " + machine_json(report.machine) + ",\n";
  s += "  \"files\": [\n";
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    const file_report& f = report.files[i];
    const file_numbers n = numbers_of(f);
    // The texts from numbers_of go in unquoted as JSON numbers; null takes the place of an empty
    // one, which would break the syntax.
    s += "    {\"input\": " + json_quoted(f.input) + ", \"output\": " + json_quoted(f.output) +
         ", \"bytes\": " + n.bytes + ", \"frames\": " + n.frames + ", \"encode_seconds\": " + n.encode +
         ", \"decode_seconds\": " + n.decode + ", \"total_seconds\": " + n.total + ", \"packet_bytes\": " + n.packets +
         ", \"status\": " + (f.failed ? "\"failed\"" : "\"done\"") +
         ", \"reason\": " + (f.failed ? json_quoted(f.reason) : "null") +
         ", \"input_format\": " + json_quoted(f.input_format) +
         format(", \"sample_rate\": %d", static_cast<int>(f.sample_rate)) +
         format(", \"channels\": %d", static_cast<int>(f.channels)) +
         ", \"output_format\": " + json_quoted(f.output_format) +
         ", \"bitrate_bps\": " + (f.failed ? "null" : n.bitrate) +
         ", \"realtime_factor\": " + (f.failed ? "null" : n.realtime) +
         ", \"encode_cpu_seconds\": " + (n.encode_cpu.empty() ? "null" : n.encode_cpu) +
         ", \"decode_cpu_seconds\": " + (n.decode_cpu.empty() ? "null" : n.decode_cpu) +
         ", \"warnings\": " + arguments_json(f.warnings) + "}";
    s += i + 1 < report.files.size() ? ",\n" : "\n";
  }
  s += "  ]\n}\n";
  return s;
}

// Each record is the file's columns, the shared run columns, which bring their own leading comma,
// and the warnings. A run without files gives the header line alone.
std::string report_csv(const run_report& report) {
  std::string s = std::string(csv_header) + "\n";
  const std::string run_columns = csv_run_columns(report);
  for (const file_report& f : report.files) {
    const file_numbers n = numbers_of(f);
    s += csv_field(f.input) + ',' + csv_field(f.output) + ',' + n.bytes + ',' + n.frames + ',' + n.encode + ',' +
         n.decode + ',' + n.total + ',' + n.packets + ',' + (f.failed ? "failed" : "done") + ',' + csv_field(f.reason) +
         ',' + csv_field(f.input_format) + ',' + format("%d", static_cast<int>(f.sample_rate)) + ',' +
         format("%d", static_cast<int>(f.channels)) + ',' + csv_field(f.output_format) + ',' + n.bitrate + ',' +
         n.realtime + ',' + n.encode_cpu + ',' + n.decode_cpu + run_columns + ',' +
         csv_field(arguments_json(f.warnings)) + '\n';
  }
  return s;
}

std::string summary_line(const run_report& report) {
  const int failed = files_failed(report);
  return format("%d files done, %d failed in %.2f s: %.1f \u00d7 real time\n",
                static_cast<int>(report.files.size()) - failed, failed, report.wall_seconds, per_wall_second(report));
}

// Time 0 gives 1970-01-01T00:00:00Z. A time whose year does not fit std::tm gives the empty text.
// gmtime_r fills the local parts, so threads do not share a result.
std::string utc_time_text(std::time_t seconds) {
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "";
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, n);
}

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
  return arguments;
}

// Matches the length of arguments_json's text when nothing needs escaping: two quotes, a comma and
// a space are 4 per argument, and the two brackets make up for the separator the last one lacks.
// For korvane and a that is 11 + 5 = 16, as in ["korvane", "a"].
std::size_t command_line_bytes(const std::vector<std::string>& arguments) {
  std::size_t bytes = 0;
  for (const std::string& argument : arguments) bytes += argument.size() + 4;
  return bytes;
}

// start must hold at least the whole CSV header and its newline, or a CSV report is not
// recognised. Empty text matches nothing.
bool report_start(const std::string& start) {
  static const std::string json = "{\n  \"program\": \"";
  static const std::string csv = std::string(csv_header) + "\n";
  // The newline ends each header shape, since the shorter headers are prefixes of the whole one;
  // with it only a complete header line matches.
  static const std::string csv_without_formats = std::string(csv_header_without_formats) + "\n";
  static const std::string csv_without_rates = std::string(csv_header_without_rates) + "\n";
  static const std::string csv_without_warnings =
      std::string(csv_header, std::strlen(csv_header) - std::strlen(csv_warnings_column)) + "\n";
  const auto begins = [&start](const std::string& shape) { return start.compare(0, shape.size(), shape) == 0; };
  return begins(json) || begins(csv) || begins(csv_without_formats) || begins(csv_without_rates) ||
         begins(csv_without_warnings);
}

}  // namespace korvane
