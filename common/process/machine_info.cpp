#include "process/machine_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace korvane {

namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

std::string without_controls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

}  // namespace

std::string cpu_model_of(const std::string& cpuinfo) {
  // x86 names its model "model name"; arm64 "Processor" (older kernels),
  // MIPS "cpu model". The first that is there wins, in that order.
  for (const char* key : {"model name", "Processor", "cpu model"}) {
    std::istringstream lines(cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos || trimmed(line.substr(0, colon)) != key) continue;
      const std::string value = trimmed(line.substr(colon + 1));
      if (!value.empty()) return value;
    }
  }
  return "";
}

machine_info read_machine() {
  machine_info machine;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::ostringstream text;
  text << cpuinfo.rdbuf();
  machine.cpu_model = without_controls(cpu_model_of(text.str()));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  machine.processors = online > 0 ? static_cast<int>(online) : 0;
  utsname names{};
  if (uname(&names) == 0) {
    machine.kernel = without_controls(std::string(names.sysname) + " " + names.release);
    machine.host = without_controls(names.nodename);
  }
  return machine;
}

}  // namespace korvane
