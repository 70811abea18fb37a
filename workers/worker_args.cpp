/*
 * Turns the three command-line texts into range-checked ints and hands them over only when all are
 * good.
 */
#include "worker_args.h"

#include <cstdint>

#include "base/whole_number.h"

namespace korvane {

bool parse_number_in(const char* text, int low, int high, int& out) {
  std::int64_t value = 0;
  // The range is checked on the 64-bit value, before the cast, so 4294967297 is refused instead of
  // being narrowed to 1.
  if (!parse_whole_number(text, 18, value) || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

bool parse_worker_args(int argc, const char* const* argv, worker_args& out) {
  if (argc != 4) return false;
  worker_args args;
  if (!parse_number_in(argv[1], min_port, max_port_number, args.own_port)) return false;
  if (!parse_number_in(argv[2], min_port, max_port_number, args.coordinator_port)) return false;
  if (!parse_number_in(argv[3], min_worker_id, max_worker_id, args.worker_id)) return false;
  out = args;
  return true;
}

}  // namespace korvane
