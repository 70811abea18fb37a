// The run report of --json FILE and --csv FILE, and the one-line summary
// after the last block. Both programs write the same shape, and
// korvane-batch merges the reports of its batches line by line, so:
//
// Texts (paths and reasons) are UTF-8 in both shapes, as report_text gives
// them (report_text.h): a reader gets their bytes back.
// JSON: those texts JSON-escaped (json_quoted); each key
// of the run on a line of its own, then "files": one object per file, each
// on exactly one line, in file order:
//   {
//     "program": "korvane 1.0.0",
//     "libopus": "libopus 1.3.1",
//     "mode": "default",            korvane: "default" or "pipeline"; lintvale: "sequential"
//     "cores": 15,
//     "port_base": 40000,           korvane only: the base of its ports (--port-base)
//     "wall_seconds": 1.234567,
//     "audio_seconds": 360.000000,
//     "audio_seconds_per_wall_second": 291.6,
//     "files_done": 6,
//     "files_failed": 0,
//     "started_at": "2026-12-25T23:25:19Z",   the run's start, UTC
//     "command_line": ["korvane", "-q", "a.raw", "a.out"],
//     "exit_status": 0,             the status the program exits with
//     "user_cpu_seconds": 0.512000, the program's and its reaped workers' (resource_usage.h)
//     "system_cpu_seconds": 0.210000,
//     "peak_memory_bytes": 61440000,
//     "settings": {"bitrate": 64000, "complexity": 9, "frame_ms": 60, "vbr": "cvbr", "application": "audio",
//                  "loss_percent": 0, "loss_seed": 0},
//     "machine": {"cpu_model": "...", "processors": 15, "kernel": "Linux 6.1.0", "host": "box"},
//     "files": [
//       {"input": "a.raw", "output": "a.out", "bytes": 11520000, "frames": 2000, "encode_seconds": ...,
//        "decode_seconds": ..., "total_seconds": ..., "packet_bytes": 401234, "status": "done", "reason": null,
//        "input_format": "raw", "sample_rate": 48000, "channels": 2, "output_format": "raw",
//        "bitrate_bps": 26749.0, "realtime_factor": 291.6, "encode_cpu_seconds": 0.152301,
//        "decode_cpu_seconds": 0.040112, "warnings": []},
//       ...
//     ]
//   }
// A file's bitrate_bps is its packets' bits over its audio seconds, its
// realtime_factor its audio seconds over its total seconds; both null for
// a failed file (its packets and time cover only part of it) and 0 where
// the seconds they divide by are 0. encode_cpu_seconds and
// decode_cpu_seconds are the processor time the codec calls themselves took
// (the workers' thread CPU clock around each call: no waits, no polling, no
// start-up), null where it is not known (a worker that was killed). A
// file's warnings are the lines that told what its input had amiss though
// it was coded all the same (an input that ends before its header says),
// each as a text, in the order told; [] for none.
// CSV (RFC 4180 with LF line ends: a field holding a comma, a quote, CR or
// LF is quoted, its quotes doubled): the header line
//   input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,
//   input_format,sample_rate,channels,output_format,bitrate_bps,realtime_factor,
//   encode_cpu_seconds,decode_cpu_seconds,bitrate,complexity,frame_ms,vbr,application,loss_percent,loss_seed,cpu_model,processors,kernel,host,
//   started_at,exit_status,user_cpu_seconds,system_cpu_seconds,peak_memory_bytes,command_line,warnings
// (on one line) then one record per file, in file order. A new column
// goes at the end, so that a reader by position still reads the ones it
// knows. The run's own figures, from bitrate to command_line, are the
// same on every record (a CSV has no other place for them); command_line is
// the JSON array as above, and so is warnings, the file's own again. None of
// the run's columns, and no warnings field, holds a line break, so a
// record's run columns and its warnings are all on its last line; the five
// before warnings are the ones a merge of several runs' records recomputes.
// Summary: "6 files done, 0 failed in 1.23 s: 291.6 × real time".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/failure.h"
#include "codec/audio_shape.h"
#include "codec/codec_options.h"
#include "files/output_format.h"
#include "process/machine_info.h"
#include "process/resource_usage.h"
#include "terminal/file_figures.h"

namespace korvane {

// One file of the run as the report gives it.
struct file_report {
  std::string input;                  // the input argument as given
  std::string output;                 // the path its output is written at (relative to the working directory)
  std::int64_t bytes = 0;             // input bytes; 0 when nothing was loaded
  std::int32_t frames = 0;            // frames through encoding and decoding
  double encode_seconds = 0;          // the file's own encode seconds
  double decode_seconds = 0;          // the file's own decode seconds
  double total_seconds = 0;           // from its start to its end; 0 when it never started
  std::int64_t packet_bytes = 0;      // bytes of all its Opus packets
  bool failed = false;                // it wrote no output
  std::string reason;                 // with failed: the first line that told why (no line break)
  std::string input_format = "raw";   // what the input was: "raw", "WAV", "FLAC", "Ogg Opus", ...
  std::int32_t sample_rate = 48000;   // the input's samples per second per channel
  std::int32_t channels = 2;          // the input's channels
  std::string output_format = "raw";  // what the output is: "raw", "wav", "flac" or "opus"
  double audio_seconds = -1;          // the input's own duration; below 0: bytes over 48000 x 2 x 2
  double encode_cpu_seconds = -1;     // CPU seconds its encoder's codec calls took; below 0: not known
  double decode_cpu_seconds = -1;     // likewise its decoder's
  std::vector<std::string> warnings;  // lines that told what was amiss with it though it was coded (no newline)
};

// The whole run.
struct run_report {
  std::string program;                 // "korvane 1.0.0"
  std::string libopus;                 // opus_get_version_string(): "libopus 1.3.1"
  std::string mode;                    // "default", "pipeline" or "sequential"
  int cores = 1;                       // processors the run may use
  double wall_seconds = 0;             // from start-up to the last file's end
  std::vector<file_report> files;      // in file order
  std::string started_at;              // the run's start of day, UTC (utc_time_text)
  std::vector<std::string> arguments;  // its command line: the arguments, its name first ("command_line")
  int exit_status = 0;                 // the status the program exits with
  resource_usage usage;                // its processor time and peak memory, its workers' included
  codec_options settings;              // what it coded with (its options)
  machine_info machine;                // where it ran
  int port_base = 0;                   // korvane: the base of its ports (--port-base); 0: none (lintvale)
};

// seconds since the epoch as ISO 8601 in UTC: "2026-12-25T23:25:19Z".
std::string utc_time_text(std::time_t seconds);

// The arguments of a main's argv (argc entries), its name first.
std::vector<std::string> arguments_of(int argc, char** argv);

// The bytes of arguments, each with a separator: about what the command
// line takes in a report (its quoting aside).
std::size_t command_line_bytes(const std::vector<std::string>& arguments);

// A file's report from its figures (total_seconds from its own start), with
// reason for a failed one.
file_report report_file(const std::string& input, const std::string& output, const file_figures& figures,
                        const std::string& reason);

// Sets f's input and output columns: the input's own bytes (input_bytes)
// and duration, not the coded stream's, its format, rate and channels, and
// format's name; of an input that was not opened (opened false) no bytes,
// format, rate or channels.
void set_audio_columns(file_report& f, bool opened, std::int64_t input_bytes, const audio_shape& shape,
                       output_format format);

// Seconds of audio the run wrote: over its files done, each one's
// audio_seconds, or its bytes over 48000 x 2 x 2 where that is not set.
double audio_seconds(const run_report& report);

// The report in each shape, whole, ending with a line break.
std::string report_json(const run_report& report);
std::string report_csv(const run_report& report);

// The summary line, with its line break.
std::string summary_line(const run_report& report);

// Bytes of a file's start that report_start looks at.
constexpr std::size_t report_start_bytes = 512;

// Whether start, the first bytes of a file (up to report_start_bytes), is
// how one of these programs' reports begins: a JSON report's first two
// lines up to the program's name, or the CSV header line whole (also the
// shorter ones of earlier releases: without the four format columns,
// without the rates and the run's columns, or without the warnings).
bool report_start(const std::string& start);

}  // namespace korvane
