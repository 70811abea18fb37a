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

// The same for a number a user gives an option, one rule for every option:
// no leading zero ("010", "0064000" are refused: many tools read "010" as
// octal, and a value meant as 8 must not run as 10); "0" alone is zero.
[[nodiscard]] bool parse_option_number(const std::string& text, std::size_t max_digits, std::int64_t& value);

}  // namespace korvane
