// The machine a report names: the processor's model as /proc/cpuinfo gives
// it on the machines that name it differently, and this machine read whole.
#include "process/machine_info.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Checks how the processor's model is picked out of cpuinfo texts, then reads the real machine
// once. The table fixes the order of the keys: "model name" wins over "Processor" even when it
// stands later, and an empty value falls through to the next key. Case counts, so "processor : 0"
// names no model.
TEST(machine_info_test, the_model_is_taken_from_the_line_each_kind_of_machine_names_it_by) {
  const struct {
    const char* what;
    const char* cpuinfo;
    const char* model;
  } cases[] = {
      {"x86, its first processor's",
       "processor\t: 0\nmodel name\t: AMD EPYC 7B13\nflags\t\t: fpu\n\nmodel name\t: other\n", "AMD EPYC 7B13"},
      {"arm64 of old", "Processor\t: AArch64 Processor rev 4 (aarch64)\nprocessor\t: 0\n",
       "AArch64 Processor rev 4 (aarch64)"},
      {"MIPS", "system type\t\t: X\ncpu model\t\t: MIPS 24Kc V7.4\n", "MIPS 24Kc V7.4"},
      {"model name before Processor, wherever each stands", "Processor\t: B\nmodel name\t: A\n", "A"},
      {"an empty model name passes to the next key", "model name\t:  \ncpu model\t: C\n", "C"},
      {"none of them", "processor\t: 0\nBogoMIPS\t: 50.00\n", ""},
      {"no colon", "model name AMD\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_model_of(c.cpuinfo), c.model) << c.what;
}

TEST(machine_info_test, this_machine_has_processors_a_kernel_and_a_host_on_one_line_each) {
  const machine_info machine = read_machine();
  EXPECT_GE(machine.processors, 1);
  EXPECT_EQ(machine.kernel.rfind("Linux ", 0), 0u) << machine.kernel;
  EXPECT_FALSE(machine.host.empty());
  // The model may be empty, and then passes unchecked. Control characters such as a newline (0x0A)
  // fail; the cast keeps UTF-8 bytes from 0x80 up from counting as negative where char is signed.
  for (const std::string* text : {&machine.cpu_model, &machine.kernel, &machine.host})
    for (const char c : *text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << *text;
}

}  // namespace
