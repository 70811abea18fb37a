// The codec settings a run may choose on its command line: bitrate,
// complexity, frame duration, VBR mode and application. The defaults are
// codec_settings' (codec_settings.h), which a run that chooses none codes
// with.
//
// What a frame header carries (frame size, application, bitrate) reaches
// korvane's workers in every request; complexity and the VBR mode reach
// them at start through their environment (codec_environment), read back
// and checked by codec_options_from_environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"

namespace korvane {

// How the encoder spends its bits.
enum class vbr_mode {
  vbr,   // unconstrained variable bitrate
  cvbr,  // constrained variable bitrate: libopus's default
  cbr,   // constant bitrate: every packet of a frame size the same length
};

struct codec_options {
  std::int32_t bitrate = 64000;     // encoder target, bit/s: min_bitrate .. max_bitrate
  int complexity = 9;               // 0 (fastest) .. 10; 9 is libopus's default
  std::int32_t frame_us = 60000;    // frame duration, µs: 2500, 5000, 10000, 20000, 40000 or 60000
  vbr_mode vbr = vbr_mode::cvbr;    // the VBR mode
  std::int32_t application = 2049;  // application_audio, application_voip or application_lowdelay
  std::int32_t loss_ppm = 0;        // packets lost on their way to the decoder, per million: 0 .. 1000000
  std::uint32_t loss_seed = 0;      // which ones (packet_lost)
};

// Opus's application codes (opus_defines.h), here so that the command line
// and the reports need no libopus; the codec's side checks them.
constexpr std::int32_t application_voip = 2048;      // OPUS_APPLICATION_VOIP
constexpr std::int32_t application_audio = 2049;     // OPUS_APPLICATION_AUDIO
constexpr std::int32_t application_lowdelay = 2051;  // OPUS_APPLICATION_RESTRICTED_LOWDELAY

constexpr std::int32_t min_bitrate = 6000;    // bit/s
constexpr std::int32_t max_bitrate = 510000;  // bit/s

// The environment variables that carry complexity ("0" .. "10") and the
// VBR mode ("vbr", "cvbr", "cbr") to the workers.
constexpr const char* complexity_variable = "KORVANE_WORKER_COMPLEXITY";
constexpr const char* vbr_variable = "KORVANE_WORKER_VBR";

// Parses a bitrate: a whole number of bit/s ("64000") or of kbit/s with a k
// ("64k", "64K"), within min_bitrate .. max_bitrate, without a leading zero
// (parse_option_number). False for anything else, bitrate untouched.
[[nodiscard]] bool parse_bitrate(const std::string& text, std::int32_t& bitrate);

// Parses a complexity, a whole number 0 .. 10 without a leading zero.
[[nodiscard]] bool parse_complexity(const std::string& text, int& complexity);

// Parses a frame duration in milliseconds, one of "2.5", "5", "10", "20",
// "40", "60", into frame_us.
[[nodiscard]] bool parse_frame_ms(const std::string& text, std::int32_t& frame_us);

// Parses an application, "audio", "voip" or "lowdelay", into its Opus code.
[[nodiscard]] bool parse_application(const std::string& text, std::int32_t& application);

// Parses a VBR mode's name, "vbr", "cvbr" or "cbr".
[[nodiscard]] bool parse_vbr_mode(const std::string& text, vbr_mode& mode);

// Parses "PERCENT" or "PERCENT:SEED" (--loss): PERCENT 0 to 100 with at
// most 4 decimals ("10", "2.5", "0.25"), SEED a whole number 0 ..
// 4294967295 (default 0), neither whole number with a leading zero, into
// loss_ppm and loss_seed.
[[nodiscard]] bool parse_loss(const std::string& text, codec_options& options);

// Whether the packet of frame k (>= 0) is lost on its way to the decoder,
// which then conceals it: by options' seed and frame k alone, so that both
// programs, every file and every run lose the same frames; loss_ppm of them
// in the long run.
bool packet_lost(const codec_options& options, std::int32_t k);

// The loss as the option writes it: "2.5" (percent).
std::string loss_percent_text(std::int32_t loss_ppm);

// The names reports and the environment use: "vbr", "cvbr", "cbr"; "audio",
// "voip", "lowdelay" (an unknown code: its number).
const char* vbr_name(vbr_mode mode);
std::string application_name(std::int32_t application);

// A frame duration in milliseconds as the options write it: "2.5", "60".
std::string frame_ms_text(std::int32_t frame_us);

// "NAME=VALUE" entries for complexity_variable and vbr_variable.
std::vector<std::string> codec_environment(const codec_options& options);

// The complexity and VBR mode of the process's environment into options
// (the other fields untouched; an absent or empty variable leaves its
// default). False, with why one line naming the variable and its value, for
// a value the parsers above refuse.
[[nodiscard]] bool codec_options_from_environment(codec_options& options, failure& why);

}  // namespace korvane
