// Which file starts are taken for containers: each format's header is, a
// truncated or broken one is not, and raw PCM (random or music) never is.
#include "input_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sample_audio.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }
bytes le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
bytes le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }
bytes be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
bytes be32(unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); }
bytes zeros(std::size_t n) { return bytes(n, 0); }
bytes cut(bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

bytes wav_fmt(unsigned format, unsigned channels, unsigned rate, unsigned bits) {
  return text("fmt ") + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
         le16(channels * bits / 8) + le16(bits);
}
const bytes wav = text("RIFF") + le32(1000036) + text("WAVE") + wav_fmt(1, 2, 44100, 16) + text("data") + le32(1000000);
const bytes wav_with_list = text("RIFF") + le32(0) + text("WAVE") + text("LIST") + le32(5) + text("INFOx") + zeros(1) +
                            wav_fmt(3, 1, 96000, 32);
const bytes rf64 = text("RF64") + le32(0xFFFFFFFF) + text("WAVE") + text("ds64") + le32(28) + zeros(28) +
                   wav_fmt(1, 2, 48000, 24);
// 44100 Hz as an 80-bit float: exponent 16383 + 15, mantissa 0xAC44 << 48.
const bytes rate_44100 = be16(0x400E) + be32(0xAC440000) + be32(0);
const bytes aiff = text("FORM") + be32(4000) + text("AIFF") + text("COMM") + be32(18) + be16(2) + be32(1000) + be16(16) +
                   rate_44100 + text("SSND");
const bytes aifc = text("FORM") + be32(4000) + text("AIFC") + text("FVER") + be32(4) + be32(0xA2805140) +
                   text("COMM") + be32(24) + be16(2) + be32(1000) + be16(16) + rate_44100 + text("NONE") + zeros(2);
bytes flac_with(unsigned block_type, unsigned length, unsigned rate) {
  return text("fLaC") + bytes{static_cast<std::uint8_t>(0x80 | block_type), 0, 0, static_cast<std::uint8_t>(length)} +
         be16(4096) + be16(4096) + zeros(6) + be32(rate << 12 | 1u << 9 | 15u << 4) + zeros(24);
}
const bytes flac = flac_with(0, 34, 44100);
bytes ogg_with(std::uint8_t version, std::uint8_t flags) {
  return text("OggS") + bytes{version, flags} + zeros(20) + bytes{1, 30} + text("\x01vorbis");
}
const bytes ogg = ogg_with(0, 0x02);
const bytes id3 = text("ID3") + bytes{4, 0, 0, 0, 0, 2, 1} + text("TIT2");
// MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding: frames of 417 bytes.
const bytes mp3_frame = bytes{0xFF, 0xFB, 0x90, 0x64} + zeros(413);
const bytes mp3 = mp3_frame + mp3_frame + mp3_frame;

const char* format_of(const bytes& b) { return container_format(b.data(), b.size()); }

TEST(container_format, knows_each_container_by_its_whole_header) {
  const struct {
    const char* what;
    bytes head;
    const char* format;
  } cases[] = {
      {"WAV", wav, "a WAV file"},
      {"WAV with a chunk before fmt", wav_with_list, "a WAV file"},
      {"RF64", rf64, "an RF64 WAV file"},
      {"AIFF", aiff, "an AIFF file"},
      {"AIFF-C", aifc, "an AIFF-C file"},
      {"FLAC", flac, "a FLAC file"},
      {"Ogg", ogg, "an Ogg file"},
      {"ID3v2", id3, "an MP3 file (an ID3v2 tag)"},
      {"two MPEG frames", mp3, "an MPEG audio file (MP3)"},
      {"MPEG-2 layer III, 40 kbit/s at 22050 Hz, padded: 131 bytes", bytes{0xFF, 0xF3, 0x52, 0xC4} + zeros(127) + bytes{0xFF, 0xF3, 0x50, 0xC4},
       "an MPEG audio file (MP3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* format = format_of(c.head);
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format, c.format);
  }
}

TEST(container_format, takes_truncated_and_broken_headers_as_pcm) {
  bytes wav_no_channels = wav, flac_no_rate = flac_with(0, 34, 0), mp3_other_rate = mp3;
  wav_no_channels[22] = 0;
  mp3_other_rate[417 + 2] = 0x94;  // the second frame at 48000 Hz
  const struct {
    const char* what;
    bytes head;
  } cases[] = {
      {"nothing", {}},
      {"the magic alone", text("RIFF")},
      {"WAV cut inside fmt", cut(wav, 12 + 8 + 15)},
      {"WAV with a fmt of 10 bytes", text("RIFF") + le32(0) + text("WAVE") + text("fmt ") + le32(10) + zeros(16)},
      {"WAV of no channels", wav_no_channels},
      {"WAV with data and no fmt", text("RIFF") + le32(0) + text("WAVE") + text("data") + le32(8) + zeros(8)},
      {"WAV with a chunk id not text", text("RIFF") + le32(0) + text("WAVE") + bytes{0, 1, 2, 3} + le32(0) +
                                           wav_fmt(1, 2, 44100, 16)},
      {"RIFF of another kind", text("RIFF") + le32(0) + text("AVI ") + wav_fmt(1, 2, 44100, 16)},
      {"AIFF cut inside COMM", cut(aiff, 12 + 8 + 17)},
      {"AIFF of rate 0", cut(aiff, 12 + 8 + 8) + zeros(10)},
      {"FLAC cut inside STREAMINFO", cut(flac, 8 + 33)},
      {"FLAC without STREAMINFO first", flac_with(4, 34, 44100)},
      {"FLAC with a STREAMINFO of 33 bytes", flac_with(0, 33, 44100)},
      {"FLAC of rate 0", flac_no_rate},
      {"Ogg version 1", ogg_with(1, 0x02)},
      {"Ogg not at a stream's start", ogg_with(0, 0x00)},
      {"Ogg with undefined flags", ogg_with(0, 0x12)},
      {"Ogg cut in its segment table", cut(ogg, 27)},
      {"ID3 version 5", text("ID3") + bytes{5, 0, 0, 0, 0, 2, 1}},
      {"ID3 with a size byte of 8 bits", text("ID3") + bytes{3, 0, 0, 0, 0x80, 2, 1}},
      {"ID3 cut", cut(id3, 9)},
      {"one MPEG frame", mp3_frame + zeros(417)},
      {"an MPEG frame and the file's end", mp3_frame + bytes{0xFF, 0xFB, 0x90}},
      {"a second MPEG frame of another rate", mp3_other_rate},
      {"MPEG free bit rate", bytes{0xFF, 0xFB, 0x00, 0x64} + zeros(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format_of(c.head), nullptr);
  }
}

// Raw PCM of every kind a user has: noise, music, silence, and noise that
// happens to start with an MPEG sync word. None may be refused.
TEST(container_format, never_takes_raw_pcm_for_a_container) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  bytes head(format_head_bytes);
  for (int trial = 0; trial < 20000; ++trial) {
    for (std::size_t i = 0; i < head.size(); i += 8) {
      const std::uint64_t r = next();
      std::memcpy(head.data() + i, &r, 8);
    }
    if (trial % 2 == 1) {  // a valid first MPEG header: only a second one may count
      head[0] = 0xFF;
      head[1] = 0xFB;
      head[2] = 0x90;
    }
    const std::size_t size = trial % 3 == 0 ? head.size() : next() % head.size();
    ASSERT_EQ(container_format(head.data(), size), nullptr) << "trial " << trial;
  }
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    const bytes music = make_sample_audio(format_head_bytes, seed);
    ASSERT_EQ(format_of(music), nullptr) << "seed " << seed;
  }
  EXPECT_EQ(format_of(zeros(format_head_bytes)), nullptr);
  EXPECT_EQ(format_of(bytes(format_head_bytes, 0xFF)), nullptr);
}

}  // namespace
