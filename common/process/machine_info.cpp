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

// The keys a model's name is told by, in the order they win: x86's
// "model name", arm64's "Processor" (older kernels), MIPS's "cpu model".
constexpr const char* model_keys[] = {"model name", "Processor", "cpu model"};
constexpr std::size_t model_key_count = sizeof model_keys / sizeof model_keys[0];

// Notes the value of line as models[k] when its key is model_keys[k] and no
// line before gave that key a value. Result: true once models[0] is known:
// no later line can change what wins.
bool note_model_line(const std::string& line, std::string (&models)[model_key_count]) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  const std::string key = trimmed(line.substr(0, colon));
  for (std::size_t k = 0; k < model_key_count; ++k) {
    if (key != model_keys[k] || !models[k].empty()) continue;
    models[k] = trimmed(line.substr(colon + 1));
  }
  return !models[0].empty();
}

// The lines of in (a /proc/cpuinfo text) one at a time, as cpu_model_of
// tells the model from them.
std::string model_of_lines(std::istream& in) {
  std::string models[model_key_count];
  std::string line;
  while (std::getline(in, line))
    if (note_model_line(line, models)) break;
  for (const std::string& model : models)
    if (!model.empty()) return model;
  return "";
}

}  // namespace

std::string cpu_model_of(const std::string& cpuinfo) {
  std::istringstream lines(cpuinfo);
  return model_of_lines(lines);
}

machine_info read_machine() {
  machine_info machine;
  // Line by line, not whole: reading the machine takes little memory, also
  // at the end of a run that came short of it.
  std::ifstream cpuinfo("/proc/cpuinfo");
  machine.cpu_model = without_controls(model_of_lines(cpuinfo));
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
