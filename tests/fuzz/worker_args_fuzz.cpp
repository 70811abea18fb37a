// libFuzzer target: a codec worker's command line. The input is split at NUL
// bytes into the words after argv[0]. Checks that parse_number_in accepts a
// word exactly when it is 1 to 18 decimal digits and nothing else, whose
// number lies in the range, and gives that number, for the ranges the
// workers use and a few others; and that parse_worker_args accepts exactly
// three words, each as parse_number_in takes it in its own range, and gives
// their values.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_require.h"
#include "wire/worker_poll.h"
#include "wire/worker_window.h"
#include "worker_args.h"

using namespace korvane;

namespace {

struct range {
  int low;   // smallest value accepted
  int high;  // largest value accepted; below low: nothing is
};

constexpr range ranges[] = {
    {0, INT_MAX}, {min_port, max_port_number}, {min_worker_id, max_worker_id}, {0, max_poll_us}, {1, max_window},
    {1, 0},
};

// The value of word when it is 1 to 18 decimal digits and nothing else (no
// sign, no blanks).
bool plain_decimal(const std::string& word, long long& value) {
  if (word.empty() || word.size() > 18 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoll(word.c_str(), nullptr, 10);
  return true;
}

void check_decimal(const std::string& word) {
  long long expected = 0;
  const bool plain = plain_decimal(word, expected);
  for (const range& r : ranges) {
    int value = 0;
    const bool accepted = parse_number_in(word.c_str(), r.low, r.high, value);
    FUZZ_REQUIRE(accepted == (plain && expected >= r.low && expected <= r.high));
    if (accepted) FUZZ_REQUIRE(value == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  if (length == 0) words.clear();  // no word at all: argv[0] alone

  std::vector<const char*> argv = {"mirrel"};
  for (const std::string& word : words) {
    check_decimal(word);
    argv.push_back(word.c_str());
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);  // as execv leaves it

  worker_args args;
  const bool accepted = parse_worker_args(argc, argv.data(), args);
  int own_port = 0, coordinator_port = 0, worker_id = 0;
  const bool expected = argc == 4 && parse_number_in(argv[1], min_port, max_port_number, own_port) &&
                        parse_number_in(argv[2], min_port, max_port_number, coordinator_port) &&
                        parse_number_in(argv[3], min_worker_id, max_worker_id, worker_id);
  FUZZ_REQUIRE(accepted == expected);
  if (accepted) {
    FUZZ_REQUIRE(args.own_port == own_port && args.coordinator_port == coordinator_port && args.worker_id == worker_id);
  }
  return 0;
}
