// libFuzzer target: the check of a file's start for a container's header.
// The input is the start of a file. Checks that container_format reads
// nothing outside it (the sanitizers see to that), names a format only by
// its magic, and is monotone: a start that is a container's whole header
// stays one when more bytes follow, under the same name.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_require.h"
#include "input_format.h"

using namespace korvane;

namespace {

bool starts_with(const std::uint8_t* data, std::size_t size, const char* magic) {
  return size >= std::strlen(magic) && std::memcmp(data, magic, std::strlen(magic)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* format = container_format(data, size);
  if (format != nullptr) {
    const std::string name = format;
    if (name == "a WAV file")
      FUZZ_REQUIRE(starts_with(data, size, "RIFF"));
    else if (name == "an RF64 WAV file")
      FUZZ_REQUIRE(starts_with(data, size, "RF64"));
    else if (name == "an AIFF file" || name == "an AIFF-C file")
      FUZZ_REQUIRE(starts_with(data, size, "FORM"));
    else if (name == "a FLAC file")
      FUZZ_REQUIRE(starts_with(data, size, "fLaC"));
    else if (name == "an Ogg file")
      FUZZ_REQUIRE(starts_with(data, size, "OggS"));
    else if (name == "an MP3 file (an ID3v2 tag)")
      FUZZ_REQUIRE(starts_with(data, size, "ID3"));
    else
      FUZZ_REQUIRE(name == "an MPEG audio file (MP3)" && size >= 8 && data[0] == 0xFF);
  }
  // Every shorter start that is a container is the same one.
  for (std::size_t cut = size / 2; cut > 0 && cut < size; cut = cut + (size - cut + 1) / 2) {
    const char* shorter = container_format(data, cut);
    if (shorter != nullptr) FUZZ_REQUIRE(format != nullptr && std::strcmp(shorter, format) == 0);
  }
  return 0;
}
