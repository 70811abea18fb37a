/*
 * Converts codec options between text and values, for the command line and the environment, and
 * decides which packets count as lost. The parsers return false for a text they do not take and
 * write their target only on success. Two tables tie texts to codes and serve both directions.
 * codec_environment and codec_options_from_environment are a pair: one writes complexity and VBR
 * mode as variables, the other reads them back with the parsers the options use.
 */
#include "codec/codec_options.h"

#include <cstdlib>

#include "base/name_escape.h"
#include "base/whole_number.h"

namespace korvane {

namespace {

// Matched as exact text, so 20 is taken but 20.0 is not.
const struct {
  const char* text;  // as the option takes it
  std::int32_t us;   // the duration
} frame_durations[] = {{"2.5", 2500}, {"5", 5000}, {"10", 10000}, {"20", 20000}, {"40", 40000}, {"60", 60000}};

const struct {
  const char* name;   // as the option takes it
  std::int32_t code;  // the Opus application
} applications[] = {{"audio", application_audio}, {"voip", application_voip}, {"lowdelay", application_lowdelay}};

}  // namespace

bool parse_bitrate(const std::string& text, std::int32_t& bitrate) {
  const bool kilo = !text.empty() && (text.back() == 'k' || text.back() == 'K');
  std::int64_t value = 0;
  // The range is checked after scaling: 64k becomes 64000, 5k becomes 5000 and is refused. A lone
  // k leaves an empty text, which does not parse.
  if (!parse_option_number(kilo ? text.substr(0, text.size() - 1) : text, 9, value)) return false;
  if (kilo) value *= 1000;
  if (value < min_bitrate || value > max_bitrate) return false;
  bitrate = static_cast<std::int32_t>(value);
  return true;
}

bool parse_loss(const std::string& text, codec_options& options) {
  const std::size_t colon = text.find(':');
  std::int64_t seed = 0;
  if (colon != std::string::npos && (!parse_option_number(text.substr(colon + 1), 10, seed) || seed > 4294967295LL))
    return false;
  // Without a colon find gives npos, and substr then takes the whole text; the dot below works the
  // same way.
  const std::string percent = text.substr(0, colon);
  const std::size_t dot = percent.find('.');
  std::int64_t whole = 0, part = 0;
  if (!parse_option_number(percent.substr(0, dot), 3, whole)) return false;
  if (dot != std::string::npos) {
    std::string decimals = percent.substr(dot + 1);
    // Decimals may begin with zeros, hence parse_whole_number. For 0.05 part is 5, and two missing
    // places make it 500 ppm.
    if (decimals.size() > 4 || !parse_whole_number(decimals, 4, part)) return false;
    for (std::size_t d = decimals.size(); d < 4; ++d) part *= 10;
  }
  // Whole and decimals are judged together, so 100 passes and 100.0001, which is 1000001, is
  // refused.
  const std::int64_t ppm = whole * 10000 + part;
  if (ppm > 1000000) return false;
  options.loss_ppm = static_cast<std::int32_t>(ppm);
  options.loss_seed = static_cast<std::uint32_t>(seed);
  return true;
}

bool packet_lost(const codec_options& options, std::int32_t k) {
  if (options.loss_ppm <= 0) return false;
  // splitmix64 of the seed and the frame: every frame's draw stands alone.
  std::uint64_t z =
      (static_cast<std::uint64_t>(options.loss_seed) << 32 | static_cast<std::uint32_t>(k)) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The remainder is at most 999999, so a loss of 1000000 ppm drops every packet.
  return static_cast<std::int32_t>(z % 1000000) < options.loss_ppm;
}

std::string loss_percent_text(std::int32_t loss_ppm) {
  std::string text = std::to_string(loss_ppm / 10000);
  std::int32_t part = loss_ppm % 10000;
  if (part == 0) return text;
  // Adding 10000 keeps the leading zeros: 500 ppm gives 10500, then 0500, then 05, and the text
  // 0.05. part is not zero here, so the trimming stops at a digit.
  std::string digits = std::to_string(10000 + part).substr(1);
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

bool parse_complexity(const std::string& text, int& complexity) {
  std::int64_t value = 0;
  // Digits alone cannot give a negative value, so the upper bound is enough.
  if (!parse_option_number(text, 9, value) || value > 10) return false;
  complexity = static_cast<int>(value);
  return true;
}

bool parse_frame_ms(const std::string& text, std::int32_t& frame_us) {
  for (const auto& d : frame_durations)
    if (text == d.text) {
      frame_us = d.us;
      return true;
    }
  return false;
}

bool parse_application(const std::string& text, std::int32_t& application) {
  for (const auto& a : applications)
    if (text == a.name) {
      application = a.code;
      return true;
    }
  return false;
}

bool parse_vbr_mode(const std::string& text, vbr_mode& mode) {
  // Goes through vbr_name, so the spellings stand in one place.
  for (const vbr_mode m : {vbr_mode::vbr, vbr_mode::cvbr, vbr_mode::cbr})
    if (text == vbr_name(m)) {
      mode = m;
      return true;
    }
  return false;
}

const char* vbr_name(vbr_mode mode) {
  switch (mode) {
    case vbr_mode::vbr:
      return "vbr";
    case vbr_mode::cbr:
      return "cbr";
    case vbr_mode::cvbr:
      break;
  }
  return "cvbr";
}

std::string application_name(std::int32_t application) {
  for (const auto& a : applications)
    if (application == a.code) return a.name;
  return std::to_string(application);
}

std::string frame_ms_text(std::int32_t frame_us) {
  for (const auto& d : frame_durations)
    if (frame_us == d.us) return d.text;
  // A duration outside the table is printed with six decimals: 30000 gives 30.000000.
  return std::to_string(frame_us / 1000.0);
}

std::vector<std::string> codec_environment(const codec_options& options) {
  return {std::string(complexity_variable) + "=" + std::to_string(options.complexity),
          std::string(vbr_variable) + "=" + vbr_name(options.vbr)};
}

bool codec_options_from_environment(codec_options& options, failure& why) {
  // An unset or empty variable leaves the caller's value in place. If the VBR mode is refused
  // below, complexity may already have been replaced.
  if (const char* value = std::getenv(complexity_variable); value && *value) {
    if (!parse_complexity(value, options.complexity)) {
      why = {0, std::string(complexity_variable) + "=" + escaped_name(value) + ": not a whole number from 0 to 10"};
      return false;
    }
  }
  if (const char* value = std::getenv(vbr_variable); value && *value) {
    if (!parse_vbr_mode(value, options.vbr)) {
      why = {0, std::string(vbr_variable) + "=" + escaped_name(value) + ": not vbr, cvbr or cbr"};
      return false;
    }
  }
  return true;
}

}  // namespace korvane
