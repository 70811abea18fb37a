// libFuzzer target: the check of a file's start for a container's header,
// and for what korvane refuses. The input is the start of a file. Checks
// that container_format and refused_format read nothing outside it (the
// sanitizers see to that); that container_format names a format only by its
// magic, and is monotone: a start that is a container's whole header stays
// one when more bytes follow, under the same name; and that refused_format
// gives one line of one of its two shapes, refuses a container only for
// what follows its ID3v2 tag, a broken header only after its magic, and
// text only without a NUL.
#include <cstdint>
#include <cstring>
#include <string>

#include "audio/input_format.h"
#include "fuzz_require.h"

using namespace korvane;

namespace {

bool starts_with(const std::uint8_t* data, std::size_t size, const char* magic) {
  return size >= std::strlen(magic) && std::memcmp(data, magic, std::strlen(magic)) == 0;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What a refusal of a format korvane does not read ends with.
const std::string not_read =
    ", which korvane does not read (it reads WAV, RF64, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3; --raw takes any file "
    "as raw PCM)";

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
  const std::string refused = refused_format(data, size);
  if (!refused.empty()) {
    FUZZ_REQUIRE(refused.find('\n') == std::string::npos);
    const bool broken = refused.find(" whose header cannot be read (") != std::string::npos;
    FUZZ_REQUIRE(broken != ends_with(refused, not_read));
    if (format != nullptr)
      FUZZ_REQUIRE(!broken && starts_with(data, size, "ID3") &&
                   refused.find(" after an ID3v2 tag, ") != std::string::npos);
    if (broken)
      FUZZ_REQUIRE(starts_with(data, size, "RIFF") || starts_with(data, size, "RF64") ||
                   starts_with(data, size, "FORM") || starts_with(data, size, "fLaC"));
    if (refused.rfind("a text file,", 0) == 0) FUZZ_REQUIRE(std::memchr(data, 0, size) == nullptr);
  }
  return 0;
}
