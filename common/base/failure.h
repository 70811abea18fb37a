// How a call that can fail says why. Every such call returns a
// [[nodiscard]] bool (true: it did what it says) and, when it returns false,
// fills the failure it was given; it never prints and never exits. The
// caller decides what reaches the user, usually the text as it stands.
#pragma once

#include <string>

namespace korvane {

// Why a call failed.
struct failure {
  int code = 0;      // errno of the system call that failed, or the library's own code (libopus's); 0: none
  std::string text;  // one line, no newline: "what: why"
};

}  // namespace korvane
