// The Ogg Opus writer's pages read back field by field.
#include "audio/ogg_opus_writer.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>
#include <vector>

#include "process.h"

namespace {

using namespace korvane;

// One Ogg page as read back.
struct page {
  int flags = 0;                   // header type: 2 first, 4 last
  std::int64_t granule = 0;        // its granule position
  std::uint32_t serial = 0;        // the stream's serial number
  std::vector<std::uint8_t> body;  // its packets' bytes
  int packets = 0;                 // packets that end on it
};

// Walks the file page by page: 27 fixed header bytes, then the segment table, whose values add up
// to the body's length. Page checksums are not verified.
std::vector<page> pages_of(const std::vector<std::uint8_t>& file) {
  std::vector<page> pages;
  std::size_t at = 0;
  while (at + 27 <= file.size()) {
    EXPECT_EQ(std::memcmp(file.data() + at, "OggS", 4), 0) << "no page at byte " << at;
    page p;
    p.flags = file[at + 5];
    // Multi-byte fields are little-endian, so the loop starts at the highest byte and shifts each
    // lower one in.
    for (int i = 7; i >= 0; --i) p.granule = p.granule << 8 | file[at + 6 + i];
    for (int i = 3; i >= 0; --i) p.serial = p.serial << 8 | file[at + 14 + i];
    const std::size_t segments = file[at + 26];
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) {
      body += file[at + 27 + s];
      // A value below 255 ends a packet: 600 bytes are laced as 255, 255, 90 and count once, and
      // 510 bytes need a closing 0. A packet that runs on is counted on the page where it ends.
      if (file[at + 27 + s] < 255) ++p.packets;
    }
    const std::size_t start = at + 27 + segments;
    p.body.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                  file.begin() + static_cast<std::ptrdiff_t>(start + body));
    pages.push_back(p);
    at = start + body;
  }
  // Fewer than 27 leftover bytes stop the loop early and show up here.
  EXPECT_EQ(at, file.size());
  return pages;
}

TEST(ogg_opus_writer, headers_stand_alone_and_the_last_granule_trims_to_the_length) {
  temp_dir dir;
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  ASSERT_EQ(error, OPUS_OK);
  ogg_opus_header header;
  header.input_rate = 44100;
  // 40 packets of 2880 samples make 115200, so the length is 114200.
  header.length = 40 * 2880 - 1000;  // trimmed within the last packet
  header.vendor = "libopus 1.3.1";
  header.encoder = "lintvale 1.0.0";
  header.serial = ogg_serial_for("out.opus");
  output_file out;
  failure why;
  ASSERT_TRUE(create_output(dir / "out.opus", out, why)) << why.text;
  ogg_opus_writer writer;
  ASSERT_TRUE(begin_ogg_opus(writer, header, 40, out, why)) << why.text;
  std::vector<opus_int16> pcm(2880 * 2, 0);
  unsigned char packet[4000];
  for (int k = 0; k < 40; ++k) {
    // The pattern shifts with k, so successive packets carry different audio.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>((i * 37 + k * 1000) % 2000);
    const int bytes = opus_encode(encoder, pcm.data(), 2880, packet, sizeof packet);
    ASSERT_GT(bytes, 0);
    ASSERT_TRUE(add_ogg_opus_packet(writer, packet, static_cast<std::size_t>(bytes), out, why)) << why.text;
  }
  // The writer was begun for 40 packets, so this must come after the loop, and the refusal must
  // leave the output fit to commit.
  EXPECT_FALSE(add_ogg_opus_packet(writer, packet, 10, out, why)) << "a packet past the last is refused";
  opus_encoder_destroy(encoder);
  ASSERT_TRUE(commit_output(out, why)) << why.text;

  const std::vector<page> pages = pages_of(read_file(dir / "out.opus"));
  ASSERT_GE(pages.size(), 3u);
  // The pre-skip of 312 is stored as 0x38 0x01, and the input rate 44100 is 0xAC44, low byte
  // first.
  const std::vector<std::uint8_t> head = {'O',        'p',      'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                          312 & 0xFF, 312 >> 8, 0x44, 0xAC, 0,   0,   0,   0,   0};
  EXPECT_TRUE(pages[0].body == head);
  EXPECT_EQ(pages[0].flags, 2) << "the first page begins the stream";
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(std::string(pages[1].body.begin(), pages[1].body.begin() + 8), "OpusTags");
  const std::string tags(pages[1].body.begin(), pages[1].body.end());
  EXPECT_NE(tags.find("libopus 1.3.1"), std::string::npos);
  EXPECT_NE(tags.find("ENCODER=lintvale 1.0.0"), std::string::npos);
  EXPECT_EQ(pages[1].granule, 0);
  int packets = 0;
  for (std::size_t i = 2; i < pages.size(); ++i) {
    packets += pages[i].packets;
    EXPECT_EQ(pages[i].serial, static_cast<std::uint32_t>(header.serial));
    // Before the last page, the granule counts whole packets ended so far, so ten packets give
    // 28800. The last page is left out because its granule is trimmed.
    if (i + 1 < pages.size()) {
      EXPECT_EQ(pages[i].granule, packets * 2880) << "page " << i;
      EXPECT_EQ(pages[i].flags & 4, 0);
    }
  }
  EXPECT_EQ(packets, 40);
  EXPECT_EQ(pages.back().flags & 4, 4) << "the last page ends the stream";
  // 312 + 114200 = 114512, which lies past the 39th packet's end at 112320 and short of 115200, so
  // only the final packet is cut.
  EXPECT_EQ(pages.back().granule, 312 + header.length);
}

}  // namespace
