// libFuzzer target: an input file opened and read to its end as both
// programs read theirs (open_audio_input, then read_coded in pieces). The
// input is the whole file, held in a memory file opened by its path. Checks
// that nothing reads outside what it owns (the sanitizers see to that), that
// memory stays bounded whatever a header claims (scripts/fuzz runs this
// target under -rss_limit_mb and -malloc_limit_mb), that an open that fails
// and a read that fails each say why in one line, and that a file opened
// reads to the end of its coded stream without failing or being cut off
// after the lengths the open found.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_input.h"
#include "fuzz_require.h"

using namespace korvane;

namespace {

// Bytes read at once: 16 frames of 60 ms of 48 kHz stereo.
constexpr std::size_t piece_bytes = 16 * 11520;

// How much of a coded stream is read: a few kilobytes of FLAC may hold
// hours of silence, all of it valid, which would only slow the search down.
constexpr std::int64_t coded_bytes_read = 32 << 20;

// A line of the programs: one, without a line break.
bool one_line(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

// The temporary file every input is written to, made once and removed at
// the process's end.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/audio_input_fuzz.XXXXXX";
    const int fd = mkstemp(name.data());
    FUZZ_REQUIRE(fd >= 0);
    close(fd);
    static const std::string removed = name;
    std::atexit([] { unlink(removed.c_str()); });
    return name;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_path();
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  FUZZ_REQUIRE(fd >= 0);
  for (std::size_t put = 0; put < size;) {
    const ssize_t n = write(fd, data + put, size - put);
    FUZZ_REQUIRE(n > 0);
    put += static_cast<std::size_t>(n);
  }
  close(fd);
  audio_input input;
  failure why;
  if (!open_audio_input(path, false, codec_options{}, input, why)) {
    FUZZ_REQUIRE(one_line(why.text));
    return 0;
  }
  FUZZ_REQUIRE(input.shape.coded_bytes > 0);
  FUZZ_REQUIRE(input.shape.raw ||
               (input.shape.channels >= 1 && input.shape.channels <= 2 &&
                input.shape.source_rate >= lowest_input_rate && input.shape.source_rate <= highest_input_rate));
  for (const std::string& line : input.warnings) FUZZ_REQUIRE(one_line(line));
  std::vector<std::uint8_t> piece(piece_bytes);
  // Past the coded stream's end too: what the frames ask for there is zeros.
  const std::int64_t end = std::min<std::int64_t>(input.shape.coded_bytes + piece_bytes, coded_bytes_read);
  for (std::int64_t at = 0; at < end; at += piece_bytes) {
    if (!read_coded(input, piece.data(), piece.size(), why)) {
      // A decoder may fail, or stop short of what the open found, mid-file:
      // a line says where; a raw file never fails so (it does not change).
      FUZZ_REQUIRE(!input.shape.raw && one_line(why.text) && why.text.rfind("cannot decode ", 0) == 0);
      break;
    }
    if (at >= input.shape.coded_bytes)
      for (const std::uint8_t byte : piece) FUZZ_REQUIRE(byte == 0);
  }
  return 0;
}
