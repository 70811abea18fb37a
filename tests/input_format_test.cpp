// Which file starts are taken for containers: each format's header is, a
// truncated or broken one is not, and raw PCM (random or music) never is;
// which are refused: the formats korvane does not read and the broken
// headers of its own, by their names, and never raw PCM, loud or quiet.
#include "audio/input_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd_holder.h"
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
std::string refused_of(const bytes& b) { return refused_format(b.data(), b.size()); }

// What a refusal of a format korvane does not read ends with.
const std::string not_read =
    ", which korvane does not read (it reads WAV, RF64, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3; --raw takes any file "
    "as raw PCM)";

// AAC in ADTS, MPEG-4 LC at 44100 Hz (sampling index 4), stereo, no CRC:
// a frame of length bytes, its header included, a body of noise.
bytes adts_frame(std::size_t length, std::uint64_t seed, unsigned rate_index = 4) {
  return bytes{0xFF,
               0xF1,
               static_cast<std::uint8_t>(0x40 | rate_index << 2),
               static_cast<std::uint8_t>(0x80 | (length >> 11 & 3)),
               static_cast<std::uint8_t>(length >> 3),
               static_cast<std::uint8_t>((length & 7) << 5 | 0x1F),
               0xFC} +
         noise(length - 7, seed);
}
const bytes adts = adts_frame(371, 1) + adts_frame(402, 2) + adts_frame(380, 3) + adts_frame(390, 4);
// AC-3 at 48000 Hz, 128 kbit/s (frame size code 16: 256 words), bsid 8.
bytes ac3_frame(std::uint64_t seed, std::uint8_t sampling_and_code = 0x10, std::size_t length = 512) {
  return bytes{0x0B, 0x77} + noise(2, seed) + bytes{sampling_and_code, 0x40} + noise(length - 6, seed + 1);
}
const bytes ac3 = ac3_frame(1) + ac3_frame(2) + ac3_frame(3);
// E-AC-3, independent stream 0, 48000 Hz, 6 blocks, stereo, bsid 16: a frame
// of words (16-bit) words.
bytes eac3_frame(std::size_t words, std::uint64_t seed) {
  return bytes{0x0B, 0x77, static_cast<std::uint8_t>((words - 1) >> 8 & 7), static_cast<std::uint8_t>(words - 1),
               0x34, 0x80} +
         noise(2 * words - 6, seed);
}
// DTS core frames of 2048 bytes at 44100 Hz, as ffmpeg writes them.
bytes dts_frame(std::uint64_t seed, std::uint8_t rate_byte = 0xA2) {
  return bytes{0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x7F, 0xF0, rate_byte, 0xC0} + noise(2038, seed);
}
const bytes dts = dts_frame(1) + dts_frame(2);
bytes ftyp(unsigned size, const char* major) {
  bytes box = be32(size) + text("ftyp") + text(major) + be32(0x200);
  while (box.size() < size) box = box + text(major);
  return box + be32(8) + text("free");
}
const bytes mka_head = bytes{0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81,
                             0x01, 0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88} +
                       text("matroska") + bytes{0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02};
const bytes notes = text("Shopping list\n\nmilk\neggs, bread\n");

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

TEST(container_format, knows_no_container_by_a_truncated_or_broken_header) {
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

// Each format korvane does not read, by a start as its files have it, is
// refused with its name; after an ID3v2 tag too.
TEST(refused_format, names_each_format_korvane_does_not_read) {
  const bytes wave64_guid = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
  const bytes wave_guid = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  const bytes asf_guid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const bytes webm_head = bytes{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84} + text("webm");
  const struct {
    const char* what;
    bytes head;
    const char* name;  // as the refusal names it, before not_read
  } cases[] = {
      {"M4A", ftyp(28, "M4A ") + noise(200, 1), "an MP4 file (M4A, AAC)"},
      {"MP4 of brand isom", ftyp(32, "isom") + noise(200, 1), "an MP4 file (M4A, AAC)"},
      {"3GP", ftyp(28, "3gp4") + noise(200, 1), "a 3GP file"},
      {"QuickTime", ftyp(20, "qt  ") + noise(200, 1), "a QuickTime file (MOV)"},
      {"ADTS", adts, "an AAC file (ADTS)"},
      {"ADTS, two frames and the file's end", adts_frame(371, 1) + adts_frame(402, 2), "an AAC file (ADTS)"},
      {"ADTS with a CRC, MPEG-2, mono at 22050 Hz",
       [] {
         bytes frames;
         for (int i = 0; i < 4; ++i) {
           bytes f = adts_frame(200 + i, i, 7);
           f[1] = 0xF8;
           f[2] = 0x5C;
           f[3] = (f[3] & 3) | 0x40;
           frames = frames + f;
         }
         return frames;
       }(),
       "an AAC file (ADTS)"},
      {"ADIF", text("ADIF") + noise(100, 1), "an AAC file (ADIF)"},
      {"AC-3", ac3, "an AC-3 file (Dolby Digital)"},
      {"AC-3 at 44100 Hz, 192 kbit/s (417 words, padded: 418)",
       ac3_frame(1, 0x54, 834) + ac3_frame(2, 0x55, 836) + ac3_frame(3, 0x54, 834), "an AC-3 file (Dolby Digital)"},
      {"E-AC-3", eac3_frame(417, 1) + eac3_frame(417, 2) + eac3_frame(300, 3), "an E-AC-3 file (Dolby Digital Plus)"},
      {"DTS", dts, "a DTS file"},
      {"Matroska", mka_head + noise(100, 1), "a Matroska file (MKA, MKV)"},
      {"WebM", webm_head + noise(100, 1), "a WebM file"},
      {"ASF", asf_guid + le32(5000) + zeros(4) + noise(100, 1), "an ASF file (WMA, WMV)"},
      {"Monkey's Audio", text("MAC ") + le16(3990) + zeros(2) + le32(52) + noise(100, 1),
       "a Monkey's Audio file (APE)"},
      {"WavPack", text("wvpk") + le32(18262) + le16(0x410) + noise(100, 1), "a WavPack file"},
      {"Musepack SV8", text("MPCKSH") + noise(100, 1), "a Musepack file (MPC)"},
      {"Musepack SV7", text("MP+") + bytes{0x17} + noise(100, 1), "a Musepack file (MPC)"},
      {"MIDI", text("MThd") + be32(6) + be16(1) + be16(2) + be16(480) + text("MTrk") + be32(20), "a MIDI file"},
      {"big-endian WAV", text("RIFX") + be32(1000) + text("WAVE") + text("fmt ") + be32(16) + zeros(16),
       "a big-endian WAV file (RIFX)"},
      {"AVI", text("RIFF") + le32(1000) + text("AVI LIST") + noise(100, 1), "a RIFF file of form AVI (not WAVE)"},
      {"8SVX", text("FORM") + be32(1000) + text("8SVXVHDR") + noise(100, 1), "an IFF file of form 8SVX (not AIFF)"},
      {"Wave64", wave64_guid + le32(1000) + zeros(4) + wave_guid + noise(100, 1), "a Wave64 file (W64)"},
      {"CAF", text("caff") + be16(1) + be16(0) + text("desc") + noise(100, 1), "a CAF file"},
      {"Sun AU", text(".snd") + be32(24) + be32(1000) + be32(3) + be32(44100) + be32(2) + noise(100, 1),
       "a Sun AU file"},
      {"PNG", bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} + be32(13) + text("IHDR") + noise(100, 1),
       "a PNG image"},
      {"JPEG (JFIF)", bytes{0xFF, 0xD8, 0xFF, 0xE0} + be16(16) + text("JFIF") + noise(100, 1), "a JPEG image"},
      {"JPEG (Exif)", bytes{0xFF, 0xD8, 0xFF, 0xE1} + be16(1000) + text("Exif") + noise(100, 1), "a JPEG image"},
      {"GIF", text("GIF89a") + le16(16) + le16(16) + noise(100, 1), "a GIF image"},
      {"PDF", text("%PDF-1.7\n%") + bytes{0xE2, 0xE3, 0xCF, 0xD3} + noise(100, 1), "a PDF document"},
      {"ZIP", text("PK") + bytes{3, 4, 20, 0, 0, 0, 8, 0} + noise(100, 1), "a ZIP archive"},
      {"gzip", bytes{0x1F, 0x8B, 8, 8} + le32(1700000000) + bytes{0, 3} + text("notes.txt") + zeros(1) + noise(100, 1),
       "a gzip archive"},
      {"text", notes, "a text file"},
      {"text with CR LF", text("take 1\r\ntake 2\r\ntake 3\r\n"), "a text file"},
      {"UTF-8 text after a byte order mark",
       bytes{0xEF, 0xBB, 0xBF} + text("Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5 notes\n"), "a text file"},
      {"text whose start ends inside a UTF-8 sequence", text("Tr\xC3\xA4umerei, take two\n\xE2\x80"), "a text file"},
      {"CSV", text("time,left,right\n0,0.1,0.2\n"), "a text file"},
      {"ID3v2 tag and ADTS", id3_tag + adts, "an AAC file (ADTS) after an ID3v2 tag"},
      {"ID3v2 tag, zero padding, ADTS", id3_tag + zeros(300) + adts, "an AAC file (ADTS) after an ID3v2 tag"},
      {"ID3v2 tag and AC-3", id3_tag + ac3, "an AC-3 file (Dolby Digital) after an ID3v2 tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused_of(c.head), c.name + not_read);
  }
}

// A start that is nearly one of them, one field short of it, is raw PCM,
// and so is MP3 after an ID3v2 tag (a container, decoded).
TEST(refused_format, takes_a_near_miss_for_pcm) {
  bytes adts_other_rate = adts, ac3_odd_code = ac3, dts_bad_rate = dts, text_nul = notes;
  adts_other_rate[371 + 2] = 0x4C;  // the second frame at 48000 Hz
  ac3_odd_code[4] = 38;             // a frame size code past the table
  dts_bad_rate[8] = 0x90;           // rate code 4
  text_nul[5] = 0;
  const struct {
    const char* what;
    bytes head;
  } cases[] = {
      {"ftyp in a box of 12 bytes", ftyp(12, "M4A ")},
      {"ftyp in a box of 30 bytes", ftyp(30, "M4A ")},
      {"ftyp in a box of 8192 bytes", ftyp(8192, "M4A ")},
      {"ftyp of a brand not printable", be32(20) + text("ftyp") + bytes{0, 1, 2, 3} + zeros(100)},
      {"one ADTS frame", adts_frame(371, 1) + zeros(100)},
      {"a second ADTS frame of another rate", adts_other_rate},
      {"ADTS of sampling index 13", adts_frame(371, 1, 13) + adts_frame(371, 2, 13) + adts_frame(371, 3, 13)},
      {"one AC-3 frame", ac3_frame(1) + zeros(100)},
      {"AC-3 of frame size code 38", ac3_odd_code},
      {"one DTS frame", dts_frame(1) + zeros(100)},
      {"DTS of rate code 4", dts_bad_rate},
      {"EBML with no DocType", bytes{0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01} + zeros(100)},
      {"MThd of length 7", text("MThd") + be32(7) + be16(1) + be16(2) + be16(480) + text("MTrk")},
      {"MAC of version 999", text("MAC ") + le16(999) + zeros(100)},
      {"wvpk of version 0x401", text("wvpk") + le32(1000) + le16(0x401) + zeros(100)},
      {"JPEG's start of image and a marker 00", bytes{0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x10} + zeros(100)},
      {"PK\\3\\4 of method 7", text("PK") + bytes{3, 4, 20, 0, 0, 0, 7, 0} + zeros(100)},
      {"1F 8B 08 of a reserved flag", bytes{0x1F, 0x8B, 8, 0x20} + zeros(100)},
      {"%PDF- and no version", text("%PDF-x.y") + zeros(100)},
      {"text of 15 bytes", text("milk\neggs bread")},
      {"text with no line break", text("milk, eggs, bread and butter")},
      {"text with a NUL", text_nul},
      {"text with an overlong UTF-8 form", text("milk\neggs \xC0\xAF bread\n")},
      {"text with a UTF-16 surrogate in UTF-8", text("milk\neggs \xED\xA0\x80 bread\n")},
      {"text with a byte F5", text("milk\neggs \xF5\x80\x80\x80 bread\n")},
      {"text with a DEL", text("milk\neggs \x7F bread\n")},
      {"text of four byte values", text("ab\nab\nab\nab\nab\nab\nab \n")},
      {"ID3v2 tag and MP3", mpeg_stream({cbr_128, cbr_128, cbr_128, cbr_128}, id3_tag)},
      {"ID3v2 tag cut", cut(id3_tag, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused_of(c.head), "");
  }
}

// A start of a WAV, an RF64, an AIFF or a FLAC that is no whole, valid
// header is refused, and what breaks it named; the containers themselves
// are not.
TEST(refused_format, names_what_breaks_a_wav_aiff_or_flac_header) {
  const auto riff = [](const bytes& chunks) { return text("RIFF") + le32(4 + chunks.size()) + text("WAVE") + chunks; };
  const auto form = [](const char* kind, const bytes& chunks) {
    return text("FORM") + be32(4 + chunks.size()) + text(kind) + chunks;
  };
  const auto comm = [](unsigned channels, unsigned bits, const bytes& rate) {
    return text("COMM") + be32(18) + be16(channels) + be32(1000) + be16(bits) + rate;
  };
  const bytes data = text("data") + le32(4000) + noise(4000, 1);
  bytes rf64_no_channels = rf64;
  rf64_no_channels[12 + 8 + 28 + 8 + 2] = 0;
  const struct {
    const char* what;
    bytes head;
    const char* refused;  // "" for none
  } cases[] = {
      {"WAV", wav, ""},
      {"RF64", rf64, ""},
      {"AIFF", aiff, ""},
      {"AIFF-C", aifc, ""},
      {"FLAC", flac, ""},
      {"WAV of 0 channels", riff(wav_fmt(1, 0, 44100, 16) + data),
       "a WAV file whose header cannot be read (0 channels)"},
      {"WAV of 0 Hz", riff(wav_fmt(1, 2, 0, 16) + data),
       "a WAV file whose header cannot be read (a sample rate of 0 Hz)"},
      {"WAV of format tag 0", riff(wav_fmt(0, 2, 44100, 16) + data),
       "a WAV file whose header cannot be read (format tag 0)"},
      {"WAV of 0 bits", riff(wav_fmt(1, 2, 44100, 0) + text("data") + le32(0)),
       "a WAV file whose header cannot be read (a block align of 0)"},
      {"WAV with a fmt of 14 bytes", riff(text("fmt ") + le32(14) + zeros(14) + data),
       "a WAV file whose header cannot be read (a fmt chunk of 14 bytes)"},
      {"WAV with data and no fmt", riff(data), "a WAV file whose header cannot be read (no fmt chunk)"},
      {"WAV of its first 12 bytes", cut(wav, 12), "a WAV file whose header cannot be read (no fmt chunk)"},
      {"WAV cut inside fmt", cut(wav, 12 + 8 + 10),
       "a WAV file whose header cannot be read (it ends inside its fmt chunk)"},
      {"WAV with a chunk id not text", riff(bytes{0, 1, 2, 3} + le32(0) + wav_fmt(1, 2, 44100, 16)),
       "a WAV file whose header cannot be read (a broken chunk at byte 12)"},
      {"RF64 of 0 channels", rf64_no_channels, "an RF64 WAV file whose header cannot be read (0 channels)"},
      {"AIFF of 0 channels", form("AIFF", comm(0, 16, rate_44100)),
       "an AIFF file whose header cannot be read (0 channels)"},
      {"AIFF of -1 channels", form("AIFF", comm(0xFFFF, 16, rate_44100)),
       "an AIFF file whose header cannot be read (-1 channels)"},
      {"AIFF of 0 bits", form("AIFF", comm(2, 0, rate_44100)),
       "an AIFF file whose header cannot be read (0 bits per sample)"},
      {"AIFF of 0 Hz", form("AIFF", comm(2, 16, zeros(10))),
       "an AIFF file whose header cannot be read (a sample rate of 0 Hz)"},
      {"AIFF of 0.5 Hz", form("AIFF", comm(2, 16, be16(0x3FFE) + be32(0x80000000) + be32(0))),
       "an AIFF file whose header cannot be read (a sample rate out of range)"},
      {"AIFF with a COMM of 10 bytes", form("AIFF", text("COMM") + be32(10) + zeros(10) + text("SSND") + be32(0)),
       "an AIFF file whose header cannot be read (a COMM chunk of 10 bytes)"},
      {"AIFF-C with a COMM of AIFF's 18 bytes", form("AIFC", comm(2, 16, rate_44100) + text("SSND") + be32(0)),
       "an AIFF-C file whose header cannot be read (a COMM chunk of 18 bytes)"},
      {"AIFF with no COMM", form("AIFF", text("SSND") + be32(8) + zeros(8)),
       "an AIFF file whose header cannot be read (no COMM chunk)"},
      {"FLAC without STREAMINFO first", flac_with(4, 34, 44100),
       "a FLAC file whose header cannot be read (no STREAMINFO first)"},
      {"FLAC with a STREAMINFO of 33 bytes", flac_with(0, 33, 44100),
       "a FLAC file whose header cannot be read (a STREAMINFO of 33 bytes)"},
      {"FLAC of 0 Hz", flac_with(0, 34, 0), "a FLAC file whose header cannot be read (a sample rate of 0 Hz)"},
      {"FLAC cut inside STREAMINFO", cut(flac, 30),
       "a FLAC file whose header cannot be read (it ends inside its STREAMINFO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused_of(c.head), c.refused);
  }
}

// Read from a file: past an ID3v2 tag longer than the first bytes read (a
// picture in it) to an ADTS stream, refused, or to MP3, not; through a
// WAV's chunks to where the check stops.
TEST(refused_format_in, reads_past_a_long_tag_and_through_a_wavs_chunks) {
  temp_dir dir;
  // An ID3v2.3 tag of an APIC frame of 100000 bytes: its size in 7-bit bytes.
  const std::size_t tag_body = 10 + 100000;
  const bytes long_tag = text("ID3") +
                         bytes{3,
                               0,
                               0,
                               static_cast<std::uint8_t>(tag_body >> 21 & 0x7F),
                               static_cast<std::uint8_t>(tag_body >> 14 & 0x7F),
                               static_cast<std::uint8_t>(tag_body >> 7 & 0x7F),
                               static_cast<std::uint8_t>(tag_body & 0x7F)} +
                         text("APIC") + be32(100000) + zeros(2) + noise(100000, 9);
  const auto riff = [](const bytes& chunks) { return text("RIFF") + le32(4 + chunks.size()) + text("WAVE") + chunks; };
  const struct {
    const char* what;
    bytes file;
    std::string refused;
  } cases[] = {
      {"a long tag and ADTS", long_tag + adts + adts, "an AAC file (ADTS) after an ID3v2 tag" + not_read},
      {"a long tag and MP3", mpeg_stream({cbr_128, cbr_128, cbr_128, cbr_128, cbr_128}, long_tag), ""},
      {"a WAV whose JUNK reaches past format_scan_bytes",
       riff(text("JUNK") + le32(format_scan_bytes) + zeros(format_scan_bytes) + wav_fmt(1, 2, 48000, 16)),
       "a WAV file whose header cannot be read (no fmt chunk in its first 4 MiB)"},
      {"a WAV whose JUNK is longer than the file", riff(text("JUNK") + le32(1 << 30) + zeros(40000)),
       "a WAV file whose header cannot be read (no fmt chunk)"},
      {"a WAV of 0 channels after a JUNK of 1 MiB",
       riff(text("JUNK") + le32(1 << 20) + zeros(1 << 20) + wav_fmt(1, 0, 48000, 16) + text("data") + le32(0)),
       "a WAV file whose header cannot be read (0 channels)"},
      {"a WAV after a JUNK of 1 MiB", riff(text("JUNK") + le32(1 << 20) + zeros(1 << 20) + wav_fmt(1, 2, 48000, 16)),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "take", c.file);
    const fd_holder file(open((dir / "take").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(refused_format_in(file.fd), c.refused);
  }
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

// PCM (16-bit little-endian) at level_db below its own level, rounded.
bytes quieter(bytes pcm, double level_db) {
  const double gain = std::pow(10, level_db / 20);
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
    const long scaled = std::lround(sample * gain);
    pcm[i] = static_cast<std::uint8_t>(scaled);
    pcm[i + 1] = static_cast<std::uint8_t>(scaled >> 8);
  }
  return pcm;
}

// Whether size bytes of pcm are neither taken for a container nor refused;
// the test fails, naming which, when they are.
bool taken_as_pcm(const bytes& pcm, std::size_t size, const std::string& which) {
  const char* format = container_format(pcm.data(), size);
  const std::string refused = refused_format(pcm.data(), size);
  EXPECT_EQ(format, nullptr) << which;
  EXPECT_EQ(refused, "") << which;
  return format == nullptr && refused.empty();
}

// Raw PCM of every kind a user has: noise, music, loud and quiet, sines down
// to -90 dBFS, silence, a level held still in both channels (a DC), and
// noise that happens to start with the sync word of a stream of frames
// (MPEG, ADTS, AC-3, DTS). None may be taken for a container, nor refused.
TEST(container_format, never_takes_raw_pcm_for_a_container) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // The first header of a stream of each kind: only a second one may count.
  const bytes first_headers[] = {{0xFF, 0xFB, 0x90}, cut(adts, 7), cut(ac3, 6), cut(dts, 10)};
  bytes head(format_head_bytes);
  for (int trial = 0; trial < 20000; ++trial) {
    for (std::size_t i = 0; i < head.size(); i += 8) {
      const std::uint64_t r = next();
      std::memcpy(head.data() + i, &r, 8);
    }
    if (trial % 2 == 1) {
      const bytes& first = first_headers[(trial / 2) % 4];
      std::copy(first.begin(), first.end(), head.begin());
    }
    const std::size_t size = trial % 3 == 0 ? head.size() : next() % head.size();
    ASSERT_TRUE(taken_as_pcm(head, size, "trial " + std::to_string(trial)));
  }
  for (const double level : {0.0, -20.0, -40.0, -60.0, -80.0})
    for (std::uint32_t seed = 0; seed < 1000; ++seed) {
      const bytes music = quieter(make_sample_audio(format_head_bytes, seed), level);
      ASSERT_TRUE(
          taken_as_pcm(music, music.size(), "music at " + std::to_string(level) + " dB, seed " + std::to_string(seed)));
    }
  for (const double frequency : {20.0, 100.0, 440.0, 1000.0, 6000.0, 16000.0})
    for (const double level : {0.0, -6.0, -20.0, -40.0, -60.0, -90.0})
      for (int phase = 0; phase < 16; ++phase) {
        const double amplitude = 32767 * std::pow(10, level / 20);
        const auto sine = [&](double shift) {
          return [=](std::size_t n) {
            const double turns = frequency * static_cast<double>(n) / 48000 + phase / 16.0 + shift;
            return static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * turns)));
          };
        };
        const bytes pcm = stereo(sine(0), sine(0.25));
        ASSERT_TRUE(taken_as_pcm(
            pcm, pcm.size(),
            std::to_string(frequency) + " Hz at " + std::to_string(level) + " dB, phase " + std::to_string(phase)));
      }
  // Every level held still in both channels, whole and as a file of 64 bytes.
  for (int level = -32768; level < 32768; ++level) {
    const bytes held = stereo([=](std::size_t) { return level; }, [=](std::size_t) { return level; });
    ASSERT_TRUE(taken_as_pcm(held, held.size(), "both channels held at " + std::to_string(level)));
    ASSERT_TRUE(taken_as_pcm(held, 64, "64 bytes of both channels held at " + std::to_string(level)));
  }
  EXPECT_TRUE(taken_as_pcm(zeros(format_head_bytes), format_head_bytes, "silence"));
  EXPECT_TRUE(taken_as_pcm(zeros(100), 100, "100 bytes of silence"));
  EXPECT_TRUE(taken_as_pcm(bytes(format_head_bytes, 0xFF), format_head_bytes, "silence rounded down (-1)"));
}

// Raw PCM that looks like MPEG audio: one channel held at a value whose two
// bytes are a sync word with a valid version and layer (-1, bytes FF FF, is
// the silence of audio rounded down), the other a sine of several
// frequencies, levels and phases, or noise. A sync word then stands at every
// sample, and wherever a frame's length is a whole number of the sine's
// periods all the frames agree. The same for the sync words of AAC in ADTS
// and of AC-3. None of it may be taken for a container, nor refused.
TEST(container_format, never_takes_pcm_with_a_channel_held_for_a_stream_of_frames) {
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
      {"left -3585 (FF F1: ADTS, MPEG-4), right a sine", -3585, true, false},
      {"left -1537 (FF F9: ADTS, MPEG-2), right a sine", -1537, true, false},
      {"left -3841 (FF F0: ADTS with a CRC), right a sine", -3841, true, false},
      {"left 30475 (0B 77: AC-3, E-AC-3), right a sine", 30475, true, false},
      {"right -3585, left a sine", -3585, false, false},
      {"left -3585, right noise", -3585, true, true},
      {"left 30475, right noise", 30475, true, true},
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
      const char* format = format_of(pcm);
      const std::string refusal = refused_of(pcm);
      if (format == nullptr && refusal.empty()) return;
      if (refused++ == 0) first_refused = which + ": " + (format != nullptr ? format : refusal);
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
    EXPECT_EQ(refused, 0) << refused << " of " << tried << " taken for frames, the first: " << first_refused;
  }
}

// A WAV whose "fmt " comes after large chunks (a JUNK that reserves room,
// the bext and iXML of a broadcast WAV), or an AIFF whose "COMM" does, is
// still known, as a file, by following its chunks past format_head_bytes;
// chunks that go on beyond format_scan_bytes, or past the file's end, leave
// it no container (refused_format_in names it).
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
