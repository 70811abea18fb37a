/*
 * Parses unsigned decimal text strictly, digits only, and leaves value untouched on failure.
 */
#include "base/whole_number.h"

namespace korvane {

bool parse_whole_number(const std::string& text, std::size_t max_digits, std::int64_t& value) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow int64.
  if (text.empty() || text.size() > max_digits || max_digits > 18) return false;
  std::int64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  value = number;
  return true;
}

bool parse_option_number(const std::string& text, std::size_t max_digits, std::int64_t& value) {
  // "0" passes, "07" does not.
  if (text.size() > 1 && text[0] == '0') return false;
  return parse_whole_number(text, max_digits, value);
}

}  // namespace korvane
