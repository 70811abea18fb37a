// An output file made from a file's decoded frames (and, for Ogg Opus, from
// its encoder's packets), one frame at a time, in a hidden temporary file
// beside its name (file_stream.h) that the caller renames over the name once
// it is whole and its input is seen unchanged.
//
// The decoded stream is the coded stream (audio_shape.h) as the decoder
// gives it back: the encoder's lookahead late. What is written of it:
//  - aligned (WAV, FLAC, and raw with --align): the lookahead's samples
//    dropped first, then the coded length, so that a sample at n of the
//    input is at n of the output and the output ends with the input (the
//    frames then include the flush of coded_frame_count(shape, true));
//  - unaligned raw (a raw output without --align): the first coded_bytes of
//    the decoded stream, byte for byte;
// then, for a source Opus does not code at its rate, resampled back to it
// (resampler.h) and cut to exactly its length. PCM outputs are at the
// source's rate and channels: raw as 16-bit little-endian bytes, WAV and
// FLAC 16-bit through libsndfile. An Ogg Opus output holds the packets
// themselves (ogg_opus_writer.h), and its decoded frames are not needed.
//
// One output belongs to one thread at a time; outputs share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_input.h"
#include "audio/ogg_opus_writer.h"
#include "audio/resampler.h"
#include "base/failure.h"
#include "codec/audio_shape.h"
#include "files/file_stream.h"
#include "files/output_format.h"

namespace korvane {

// What an output is to be.
struct audio_output_plan {
  audio_shape shape;                          // its input's
  output_format format = output_format::raw;  // what it is written as
  bool align = false;                         // --align: a raw output aligned too (the others always are)
  std::string message_name;                   // the output argument as given, for messages
  std::string program;                        // the program and version the Ogg Opus tags name: "lintvale 1.0.0"
  std::string libopus;                        // opus_get_version_string(), the Ogg Opus vendor
  std::size_t piece_bytes = 1 << 20;          // a raw output's bytes gathered for one write
};

// True when the output is aligned with its input: every format but raw,
// and raw with align. The frames to code are coded_frame_count(shape, this).
bool output_aligned(const audio_output_plan& plan);

struct audio_output {
  audio_output_plan plan;                                       // as created
  output_file file;                                             // the temporary file and the name it is to take
  std::unique_ptr<sf_private_tag, sndfile_deleter> pcm_writer;  // WAV and FLAC: libsndfile's writer
  ogg_opus_writer ogg;                                          // Ogg Opus: the stream
  resampler to_source;                                          // coding rate to source rate, when they differ
  std::int64_t skip_left = 0;                                   // decoded bytes still to drop (the lookahead)
  std::int64_t keep_left = 0;                                   // decoded bytes still to keep after them
  std::vector<std::uint8_t> piece;                              // output bytes gathered, not written yet
  std::vector<std::uint8_t> carry;                              // WAV and FLAC: a partial sample frame held back
  std::vector<std::int16_t> values;                             // samples on their way
  std::vector<float> floats;                                    // the same as float, for the resampler
  std::vector<float> resampled;                                 // at the source rate
};

// Creates the temporary file of final_name (create_output) and, for Ogg
// Opus, writes its headers. False, with why ("cannot write output NAME:
// why", NAME the plan's message_name escaped; code the errno, ENOMEM when a
// raw output's piece cannot be had), when it cannot be made.
[[nodiscard]] bool create_audio_output(const std::string& final_name, const audio_output_plan& plan, audio_output& out,
                                       failure& why);

// Takes the next decoded frame: bytes of 16-bit PCM at the coding rate (a
// whole frame, frame_size x channels x 2). False, with why, when a write fails.
[[nodiscard]] bool write_decoded(audio_output& out, const std::uint8_t* pcm, std::size_t bytes, failure& why);

// Takes the encoder's packet of the next frame (used by Ogg Opus, ignored
// otherwise). False, with why, when a write fails.
[[nodiscard]] bool write_packet(audio_output& out, const std::uint8_t* packet, std::size_t bytes, failure& why);

// After the last frame: writes what is held back (the resampler's tail, the
// last piece, a container's header), so that out.file is whole and ready
// for commit_output. False, with why, when a write fails.
[[nodiscard]] bool finish_audio_output(audio_output& out, failure& why);

// Drops the output: its writers closed and its temporary file removed; the
// final name is untouched.
void discard_audio_output(audio_output& out);

// Drops the output as discard_audio_output does and gives back the memory
// its pieces held (for the end of a run).
void release_audio_output(audio_output& out);

}  // namespace korvane
