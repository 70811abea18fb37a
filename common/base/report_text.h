// Texts as the reports hold them, and as JSON strings: paths, reasons and
// names that may hold any bytes.
//
// A text is UTF-8 in the reports: one that is not valid UTF-8, or that
// holds a backslash followed by a backslash or an "x", has each backslash
// doubled and each byte outside a UTF-8 character written as \xHH
// (lower-case hex); every other text is as it is. A reader gets the bytes
// back by undoing that in a text holding "\\" or "\x". As a JSON string it
// is then JSON-escaped: \" \\ \b \f \n \r \t, other bytes below 0x20 as
// \u00XX, bytes from 0x80 up unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// The length (2 to 4) of the UTF-8 character whose lead byte is at[0], of
// left bytes there (left >= 1); 0 when they are not one (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, or a
// character that left cuts short). When the bytes up to left are a valid
// start of a character that left cuts short, *cut (when given) is set.
// ASCII is not asked about: a lead byte below 0x80 gives 0.
std::size_t utf8_length(const std::uint8_t* at, std::size_t left, bool* cut = nullptr);

// text as the reports give it (see above): unchanged when it is valid UTF-8
// and holds neither "\\" nor "\x".
std::string report_text(const std::string& text);

// text as a JSON string of the reports, quotes and all (report_text, then
// JSON's escapes).
std::string json_quoted(const std::string& text);

}  // namespace korvane
