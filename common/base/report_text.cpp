/*
 * Makes arbitrary bytes printable in two layers: report_text turns them into valid UTF-8 that can
 * be undone, and json_quoted escapes that result for JSON. Both rest on utf8_length, whose 0 marks
 * a byte to be written as hex.
 */
#include "base/report_text.h"

#include <cstdio>

namespace korvane {

std::size_t utf8_length(const std::uint8_t* at, std::size_t left, bool* cut) {
  const std::uint8_t lead = at[0];
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // none past U+10FFFF
  } else {
    return 0;
  }
  // The narrowed range holds for the second byte only; the step resets it to 80-BF for the rest.
  for (std::size_t k = 1; k < length; ++k, low = 0x80, high = 0xBF) {
    // Tested before at[k] is read, so nothing past left is touched. E2 82 with left 2 passes k = 1
    // and is cut at k = 2.
    if (k == left) {
      if (cut) *cut = true;
      return 0;
    }
    if (at[k] < low || at[k] > high) return 0;
  }
  return length;
}

namespace {

// The UTF-8 character's length at text[i] (a byte from 0x80 up), or 0.
std::size_t utf8_length_at(const std::string& text, std::size_t i) {
  return utf8_length(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i);
}

}  // namespace

std::string report_text(const std::string& text) {
  bool plain = text.find("\\\\") == std::string::npos && text.find("\\x") == std::string::npos;
  for (std::size_t i = 0; plain && i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      const std::size_t length = utf8_length_at(text, i);
      plain = length != 0;
      if (plain) i += length - 1;
    }
  if (plain) return text;
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c >= 0x80 ? utf8_length_at(text, i) : 1;
    // Once anything needs escaping, even a lone backslash is doubled, so that a reader can tell it
    // from one that opens \xHH.
    if (c == '\\') {
      s += "\\\\";
    } else if (length == 0) {
      s += "\\x";
      s += digits[c >> 4];
      s += digits[c & 0x0F];
    } else {
      s.append(text, i, length);
      i += length - 1;
    }
  }
  return s;
}

std::string json_quoted(const std::string& raw) {
  // This must come first: byte FF becomes \xff, whose backslash the loop then doubles, giving
  // \\xff in the JSON.
  const std::string text = report_text(raw);
  std::string s = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would pass this test without
        // the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          s += escape;
        } else {
          s += c;
        }
    }
  }
  return s + "\"";
}

}  // namespace korvane
