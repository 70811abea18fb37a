// make_sample_audio OUTPUT SECONDS [SEED]: writes SECONDS of generated stereo
// music-like PCM to OUTPUT.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "sample_audio.h"

namespace {

// Takes the whole text or nothing: "12s" stops before the end and fails, as do an empty text, a
// leading space or plus sign, and a number too large for T.
template <typename T>
bool parse(const char* text, T& value) {
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && p == end;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seconds = 0;
  std::uint32_t seed = 1;
  if (argc < 3 || argc > 4 || !parse(argv[2], seconds) || seconds > 3600 || (argc == 4 && !parse(argv[3], seed))) {
    std::fprintf(stderr, "Usage: make_sample_audio output seconds [seed]\n");
    return 2;
  }
  // 48000 frames of 4 bytes a second; the limit of 3600 seconds keeps this at 691200000 bytes at
  // most.
  const auto pcm = make_sample_audio(static_cast<std::size_t>(seconds) * 48000 * 4, seed);
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const bool ok = std::fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size();
  // The close comes first in the condition, so the file is closed even after a short write.
  // Buffered bytes may fail only at this point.
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  return 0;
}
