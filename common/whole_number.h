// Whole numbers as the programs take them from their command lines, their
// environment and their workers' lines: plain decimal digits, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// Parses text as a whole number: digits alone (no sign, no blank, leading
// zeros taken), 1 to max_digits (at most 18) of them. False for anything
// else, value untouched.
[[nodiscard]] bool parse_whole_number(const std::string& text, std::size_t max_digits, std::int64_t& value);

}  // namespace korvane
