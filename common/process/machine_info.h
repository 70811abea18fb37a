// What machine a run ran on, for its reports: the processor's model, the
// processors online, the kernel and the host's name.
#pragma once

#include <string>

namespace korvane {

struct machine_info {
  std::string cpu_model;  // /proc/cpuinfo's first "model name" (or "Processor", "cpu model"); empty when none
  int processors = 0;     // processors online (sysconf); 0 when not known
  std::string kernel;     // uname's system name and release: "Linux 6.1.0-18-amd64"; empty when not known
  std::string host;       // uname's node name; empty when not known
};

// The model name in a /proc/cpuinfo text: the value of its first "model
// name" line (x86), else of "Processor" or "cpu model" (other machines),
// blanks around it taken off; empty when it has none.
std::string cpu_model_of(const std::string& cpuinfo);

// This machine, read now. Never fails: what cannot be read stays empty or 0.
// Control characters in its texts become blanks, so that every text stays
// on its report's line.
machine_info read_machine();

}  // namespace korvane
