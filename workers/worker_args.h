// The command line of a codec worker: own port, coordinator port, worker id,
// all whole numbers.
#pragma once

namespace korvane {

constexpr int min_port = 1;
constexpr int max_port_number = 65535;
constexpr int min_worker_id = 0;
constexpr int max_worker_id = 127;  // a ready message names ids 0 .. 127 only

struct worker_args {
  int own_port = 0;          // 1 .. 65535: where requests arrive
  int coordinator_port = 0;  // 1 .. 65535: where every message goes
  int worker_id = 0;         // 0 .. 127: the index of the file served
};

// The whole text as a whole number in low .. high (0 <= low <= high): decimal
// digits alone, at most 18 of them (parse_whole_number: no sign, no blank,
// nothing after them). False otherwise, out untouched.
[[nodiscard]] bool parse_number_in(const char* text, int low, int high, int& out);

// Exactly three arguments after argv[0], each in its range. False otherwise.
[[nodiscard]] bool parse_worker_args(int argc, const char* const* argv, worker_args& out);

}  // namespace korvane
