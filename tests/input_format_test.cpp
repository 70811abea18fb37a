// Which file starts are taken for containers: each format's header is, a
// truncated or broken one is not, and raw PCM (random or music) never is.
#include "input_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fd_holder.h"
#include "process.h"
#include "sample_audio.h"

using namespace korvane;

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
const bytes rf64 =
    text("RF64") + le32(0xFFFFFFFF) + text("WAVE") + text("ds64") + le32(28) + zeros(28) + wav_fmt(1, 2, 48000, 24);
// 44100 Hz as an 80-bit float: exponent 16383 + 15, mantissa 0xAC44 << 48.
const bytes rate_44100 = be16(0x400E) + be32(0xAC440000) + be32(0);
const bytes aiff = text("FORM") + be32(4000) + text("AIFF") + text("COMM") + be32(18) + be16(2) + be32(1000) +
                   be16(16) + rate_44100 + text("SSND");
const bytes aifc = text("FORM") + be32(4000) + text("AIFC") + text("FVER") + be32(4) + be32(0xA2805140) + text("COMM") +
                   be32(24) + be16(2) + be32(1000) + be16(16) + rate_44100 + text("NONE") + zeros(2);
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
const bytes mp3 = mp3_frame + mp3_frame + mp3_frame + mp3_frame + mp3_frame;

// Noise, which is what compressed audio looks like.
bytes noise(std::size_t n, std::uint64_t seed) {
  bytes b(n);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  for (auto& byte : b) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state >> 32);
  }
  return b;
}

// One frame of an MPEG stream: its header and its length (header included),
// worked out by hand from the standard's tables.
struct frame_spec {
  std::array<std::uint8_t, 4> header;
  std::size_t length;
};

// The start of a stream of these frames, bodies of noise, after prefix
// (an ID3v2 tag, or nothing).
bytes mpeg_stream(const std::vector<frame_spec>& frames, bytes prefix = {}) {
  bytes stream = std::move(prefix);
  for (std::size_t i = 0; i < frames.size(); ++i)
    stream = stream + bytes(frames[i].header.begin(), frames[i].header.end()) + noise(frames[i].length - 4, i);
  return stream;
}

// A LAME encoder's first frame (128 kbit/s, 44100 Hz): no audio, its side
// information zero, then the "Xing" or "Info" tag, frame and byte counts, a
// table of contents, and the encoder's own fields.
bytes lame_tag_frame(const char* tag) {
  bytes body = zeros(32) + text(tag) + be32(0x0F) + be32(1200) + be32(480000);
  for (int i = 0; i < 100; ++i) body.push_back(static_cast<std::uint8_t>(i * 255 / 99));
  body = body + be32(57) + text("LAME3.100");
  return bytes{0xFF, 0xFB, 0x90, 0x64} + body + zeros(417 - 4 - body.size());
}

const frame_spec cbr_128 = {{0xFF, 0xFB, 0x90, 0x64}, 417}, cbr_128_padded = {{0xFF, 0xFB, 0x92, 0x64}, 418};
// Frames of a VBR stream at 44100 Hz: 192, 64 and 320 kbit/s.
const frame_spec vbr_192 = {{0xFF, 0xFB, 0xB0, 0x64}, 626}, vbr_64 = {{0xFF, 0xFB, 0x50, 0x64}, 208},
                 vbr_320 = {{0xFF, 0xFB, 0xE0, 0x64}, 1044};
const bytes id3_tag =
    text("ID3") + bytes{3, 0, 0, 0, 0, 0, 16} + text("TIT2") + be32(10) + zeros(2) + text("title") + zeros(1);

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
      {"four MPEG frames", cut(mp3, 3 * 417 + 4), "an MPEG audio file (MP3)"},
      {"MPEG-2 layer III, 40 kbit/s at 22050 Hz, padded: 131 bytes",
       mpeg_stream({{{0xFF, 0xF3, 0x52, 0xC4}, 131},
                    {{0xFF, 0xF3, 0x50, 0xC4}, 130},
                    {{0xFF, 0xF3, 0x52, 0xC4}, 131},
                    {{0xFF, 0xF3, 0x50, 0xC4}, 130}}),
       "an MPEG audio file (MP3)"},
      {"MP3 at 128 kbit/s, 44100 Hz, padded every third frame",
       mpeg_stream({cbr_128, cbr_128, cbr_128_padded, cbr_128, cbr_128, cbr_128_padded}), "an MPEG audio file (MP3)"},
      {"MP3 at 128 kbit/s, 48000 Hz: frames of 384 bytes, a whole number of samples",
       mpeg_stream(std::vector<frame_spec>(8, {{0xFF, 0xFB, 0x94, 0x64}, 384})), "an MPEG audio file (MP3)"},
      {"MP3 with a CRC, mono, 32000 Hz, 64 kbit/s",
       mpeg_stream(std::vector<frame_spec>(6, {{0xFF, 0xFA, 0x58, 0xC0}, 288})), "an MPEG audio file (MP3)"},
      {"VBR MP3 after a Xing frame", lame_tag_frame("Xing") + mpeg_stream({vbr_192, vbr_64, vbr_320, vbr_192}),
       "an MPEG audio file (MP3)"},
      {"CBR MP3 after an Info frame", lame_tag_frame("Info") + mpeg_stream({cbr_128, cbr_128_padded, cbr_128, cbr_128}),
       "an MPEG audio file (MP3)"},
      {"ID3v2 tag, a Xing frame, VBR MP3", mpeg_stream({vbr_64, vbr_64, vbr_320}, id3_tag + lame_tag_frame("Xing")),
       "an MP3 file (an ID3v2 tag)"},
      {"ID3v2 tag and CBR MP3", mpeg_stream({cbr_128, cbr_128, cbr_128, cbr_128}, id3_tag),
       "an MP3 file (an ID3v2 tag)"},
      {"MPEG-2.5 layer III, mono, 8000 Hz, 16 kbit/s",
       mpeg_stream(std::vector<frame_spec>(5, {{0xFF, 0xE3, 0x28, 0xC0}, 144})), "an MPEG audio file (MP3)"},
      {"MP2: MPEG-1 layer II, 192 kbit/s, 48000 Hz",
       mpeg_stream(std::vector<frame_spec>(5, {{0xFF, 0xFD, 0xA4, 0x04}, 576})), "an MPEG audio file (MP3)"},
      {"MP2 with a CRC, 384 kbit/s at 32000 Hz: the longest frames, 1728 bytes",
       mpeg_stream(std::vector<frame_spec>(4, {{0xFF, 0xFC, 0xE8, 0x04}, 1728})), "an MPEG audio file (MP3)"},
      {"MPEG-2 layer II, 22050 Hz, 64 kbit/s, padded",
       mpeg_stream({{{0xFF, 0xF5, 0x82, 0x00}, 418},
                    {{0xFF, 0xF5, 0x80, 0x00}, 417},
                    {{0xFF, 0xF5, 0x80, 0x00}, 417},
                    {{0xFF, 0xF5, 0x82, 0x00}, 418}}),
       "an MPEG audio file (MP3)"},
      {"MP1: MPEG-1 layer I, 384 kbit/s, 48000 Hz (sync bytes FF FF)",
       mpeg_stream(std::vector<frame_spec>(5, {{0xFF, 0xFF, 0xC4, 0x00}, 384})), "an MPEG audio file (MP3)"},
      {"MPEG frames of silence (zero bodies)", mp3, "an MPEG audio file (MP3)"},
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
      {"WAV with a chunk id not text",
       text("RIFF") + le32(0) + text("WAVE") + bytes{0, 1, 2, 3} + le32(0) + wav_fmt(1, 2, 44100, 16)},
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
      {"three MPEG frames", cut(mp3, 3 * 417) + zeros(417)},
      {"a fourth MPEG frame of another layer", cut(mp3, 3 * 417) + bytes{0xFF, 0xFD, 0x90, 0x64} + zeros(413)},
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

// Stereo PCM, format_head_bytes of it, each channel's sample n by a function.
template <typename Left, typename Right>
bytes stereo(Left left, Right right) {
  bytes b(format_head_bytes);
  for (std::size_t n = 0; 4 * n < b.size(); ++n) {
    const int l = left(n), r = right(n);
    b[4 * n] = static_cast<std::uint8_t>(l);
    b[4 * n + 1] = static_cast<std::uint8_t>(l >> 8);
    b[4 * n + 2] = static_cast<std::uint8_t>(r);
    b[4 * n + 3] = static_cast<std::uint8_t>(r >> 8);
  }
  return b;
}

// Raw PCM that looks like MPEG audio: one channel held at a value whose two
// bytes are a sync word with a valid version and layer (-1, bytes FF FF, is
// the silence of audio rounded down), the other a sine of several
// frequencies, levels and phases, or noise. A sync word then stands at every
// sample, and wherever a frame's length is a whole number of the sine's
// periods all the frames agree. None of it may be refused.
TEST(container_format, never_takes_pcm_with_a_channel_held_for_mpeg) {
  const struct {
    const char* what;
    int held;          // the held channel's value
    bool left_held;    // the left channel is held (its bytes start the file), else the right
    bool noise_other;  // the other channel is noise, not a sine
  } cases[] = {
      {"left -1 (FF FF: MPEG-1 layer I), right a sine", -1, true, false},
      {"left -257 (FF FE: layer I with a CRC), right a sine", -257, true, false},
      {"left -513 (FF FD: MPEG-1 layer II), right a sine", -513, true, false},
      {"left -1025 (FF FB: MPEG-1 layer III), right a sine", -1025, true, false},
      {"left -3073 (FF F3: MPEG-2 layer III), right a sine", -3073, true, false},
      {"right -1, left a sine", -1, false, false},
      {"left -1, right noise", -1, true, true},
      {"left -1025, right noise", -1025, true, true},
  };
  const double frequencies[] = {50, 100, 440, 997, 1000, 1500, 2000, 3000, 6000, 12000, 16000};
  const double levels_db[] = {-60, -40, -20, -6, 0};
  constexpr int phases = 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int refused = 0, tried = 0;
    std::string first_refused;
    const auto check = [&](const bytes& pcm, const std::string& which) {
      ++tried;
      if (format_of(pcm) == nullptr) return;
      if (refused++ == 0) first_refused = which;
    };
    if (c.noise_other) {
      for (std::uint64_t seed = 0; seed < 2000; ++seed) {
        const bytes other = noise(format_head_bytes, seed + 1);
        const auto held = [&](std::size_t) { return c.held; };
        const auto random = [&](std::size_t n) { return static_cast<int>(other[2 * n] | other[2 * n + 1] << 8); };
        check(stereo(held, random), "seed " + std::to_string(seed));
      }
    } else {
      for (const double frequency : frequencies)
        for (const double level : levels_db)
          for (int phase = 0; phase < phases; ++phase) {
            const double amplitude = 32767 * std::pow(10, level / 20);
            const auto sine = [&](std::size_t n) {
              const double turns = frequency * static_cast<double>(n) / 48000 + static_cast<double>(phase) / phases;
              return static_cast<int>(std::floor(amplitude * std::sin(2 * M_PI * turns)));
            };
            const auto held = [&](std::size_t) { return c.held; };
            const std::string which = std::to_string(static_cast<int>(frequency)) + " Hz at " +
                                      std::to_string(static_cast<int>(level)) + " dBFS, phase " +
                                      std::to_string(phase) + "/" + std::to_string(phases);
            check(c.left_held ? stereo(held, sine) : stereo(sine, held), which);
          }
    }
    EXPECT_EQ(refused, 0) << refused << " of " << tried << " refused as MPEG audio, the first: " << first_refused;
  }
}

// A WAV whose "fmt " comes after large chunks (a JUNK that reserves room,
// the bext and iXML of a broadcast WAV), or an AIFF whose "COMM" does, is
// still known, as a file, by following its chunks past format_head_bytes;
// chunks that go on beyond format_scan_bytes, or past the file's end, leave
// it taken as PCM.
TEST(container_in, follows_the_chunks_past_the_first_bytes) {
  temp_dir dir;
  const bytes fmt_and_data = wav_fmt(1, 2, 48000, 16) + text("data") + le32(11520) + noise(11520, 7);
  const auto riff = [](const bytes& chunks) { return text("RIFF") + le32(4 + chunks.size()) + text("WAVE") + chunks; };
  const auto chunk = [](const char* id, const bytes& body) { return text(id) + le32(body.size()) + body; };
  const struct {
    const char* what;
    bytes file;
    const char* format;  // the format it is refused as; nullptr: taken as PCM
  } cases[] = {
      {"a JUNK of 1 MiB before fmt", riff(chunk("JUNK", zeros(1 << 20)) + fmt_and_data), "a WAV file"},
      {"a JUNK of 20000 bytes before fmt", riff(chunk("JUNK", zeros(20000)) + fmt_and_data), "a WAV file"},
      {"bext and an iXML of 40000 bytes before fmt",
       riff(chunk("bext", zeros(602)) +
            chunk("iXML", text("<BWFXML>") + zeros(40000 - 18) + text("</BWFXML>") + zeros(1)) + fmt_and_data),
       "a WAV file"},
      {"an RF64 with a JUNK of 3 MiB before fmt",
       text("RF64") + le32(0xFFFFFFFF) + text("WAVE") + chunk("ds64", zeros(28)) + chunk("JUNK", zeros(3 << 20)) +
           fmt_and_data,
       "an RF64 WAV file"},
      {"an AIFF with an APPL of 30000 bytes before COMM",
       text("FORM") + be32(0) + text("AIFF") + text("APPL") + be32(30000) + zeros(30000) +
           bytes(aiff.begin() + 12, aiff.end()),
       "an AIFF file"},
      {"a JUNK that reaches past format_scan_bytes", riff(chunk("JUNK", zeros(format_scan_bytes)) + fmt_and_data),
       nullptr},
      {"a JUNK longer than the file", riff(text("JUNK") + le32(1 << 30) + zeros(40000) + fmt_and_data), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "take.wav", c.file);
    const fd_holder file(open((dir / "take.wav").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    const char* format = container_in(file.fd);
    EXPECT_STREQ(format, c.format);
  }
}

}  // namespace
