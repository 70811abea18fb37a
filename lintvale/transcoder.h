// The sequential transcoder: every file in turn through one Opus encoder and
// one Opus decoder of its own, frame by frame, in this one process.
#pragma once

#include <opus/opus.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_input.h"
#include "audio/audio_output.h"
#include "cli/command_line.h"
#include "input_pieces.h"
#include "run/run_file.h"
#include "terminal/progress.h"

namespace korvane {

// A file as lintvale keeps it.
struct lintvale_file {
  run_file file;      // its record: names, format, shape, its figures for the report, reason, warnings, ...
  audio_input input;  // its input, open from set-up until its turn ends
};

// Every file is coded with the run's codec options (codec_options.h) at its
// own coding rate and channels (audio_shape.h).
struct lintvale_state {
  std::vector<lintvale_file> files;     // in command-line order
  audio_output output;                  // the output of the file in work, until it is renamed
  input_pieces input;                   // the piece of the input in work
  std::vector<opus_int16> in;           // the frame to encode: frame_size x channels interleaved samples
  std::vector<opus_int16> out;          // decoded samples: room for max_frame_size per channel
  std::vector<unsigned char> cbits;     // the encoded packet, max_packet_size bytes
  std::vector<std::uint8_t> pcm_bytes;  // a frame's input bytes, then its decoded bytes: the byte image of out
  progress_display display;             // the live display, on standard output: each file's name and its figures
                                        // as they go, a finished one's seconds running totals over the files before
  std::FILE* errors = stderr;           // where failures are reported
  int failed_files = 0;                 // files reported as failed (input or output)
  bool quiet = false;                   // -q: no display, no summary
  bool out_of_memory = false;           // memory ran out somewhere: the run's line is told at its end, status 1
  bool memory_stop = false;             // memory ran out in a file's work, or before the first: the run ended there
};

// Fills the state for the pairs of line (an even, nonzero count of paths):
// opens every input and tells what it is. Reports each input that cannot be
// opened, is empty or cannot be decoded.
void set_up_files(lintvale_state& state, const command_line& line);

// Transcodes file (its index) and writes its output. Result: true when the
// run goes on (an input or output failure is counted in failed_files), false
// after a codec failure, which is reported and ends the run at once. Memory
// that runs out on the way throws std::bad_alloc; the run then ends.
[[nodiscard]] bool transcode_file(lintvale_state& state, int file);

// The whole program on its command line (program name first). Result: the
// exit status: 0 when every file was written, 1 otherwise, 2 for a wrong
// command line (the usage line or the refusal on standard error). Memory that
// runs out fails the file it was for (an input being opened, an output's
// piece) or ends the run at the file in work, whose temporary output goes;
// either way the line "lintvale: out of memory" is told once at the end, and
// the report is written.
int run_lintvale(int argc, char** argv);

}  // namespace korvane
