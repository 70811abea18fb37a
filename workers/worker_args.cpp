/*
 * Turns argument text into range-checked integers, writing to the caller's variable only on
 * success.
 */
#include "worker_args.h"

#include <charconv>
#include <cstring>

namespace korvane {

bool parse_decimal(const char* text, int low, int high, int& out) {
  const char* end = text + std::strlen(text);
  int value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  // Overflow sets error, and trailing text such as the x in 80x leaves stop short of end.
  if (error != std::errc() || stop != end || text == end) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool parse_worker_args(int argc, const char* const* argv, worker_args& out) {
  if (argc != 4) return false;
  // Filled locally so that a bad later argument leaves out unchanged.
  worker_args args;
  if (!parse_decimal(argv[1], min_port, max_port_number, args.own_port)) return false;
  if (!parse_decimal(argv[2], min_port, max_port_number, args.coordinator_port)) return false;
  if (!parse_decimal(argv[3], min_worker_id, max_worker_id, args.worker_id)) return false;
  out = args;
  return true;
}

}  // namespace korvane
