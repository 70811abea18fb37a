/*
 * Builds an Ogg Opus stream in libogg's state and writes each page as it comes ready.
 * begin_ogg_opus sends the two header packets; add_ogg_opus_packet then takes audio packets in
 * order, and the count given at the start decides which one ends the stream. Both hand packets to
 * libogg and drain its pages through write_pages. The writer owns libogg's allocations from the
 * start until end_ogg_opus, which the destructor also calls.
 */
#include "audio/ogg_opus_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

void put_u16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so the bytes are little-endian on any host: 48000 (0xBB80) becomes 80 BB 00 00.
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put_u16(b, v & 0xFFFF);
  put_u16(b, v >> 16);
}
void put_text(std::vector<std::uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

std::vector<std::uint8_t> identification(const ogg_opus_header& h) {
  std::vector<std::uint8_t> b;
  put_text(b, "OpusHead");
  b.push_back(1);
  b.push_back(static_cast<std::uint8_t>(h.channels));
  put_u16(b, static_cast<std::uint32_t>(h.pre_skip));
  put_u32(b, static_cast<std::uint32_t>(h.input_rate));
  put_u16(b, 0);
  b.push_back(0);
  return b;
}

std::vector<std::uint8_t> comments(const ogg_opus_header& h) {
  std::vector<std::uint8_t> b;
  put_text(b, "OpusTags");
  put_u32(b, static_cast<std::uint32_t>(h.vendor.size()));
  put_text(b, h.vendor);
  const std::string encoder = "ENCODER=" + h.encoder;
  put_u32(b, 1);
  put_u32(b, static_cast<std::uint32_t>(encoder.size()));
  put_text(b, encoder);
  return b;
}

bool write_page(const ogg_page& page, output_file& out, failure& why) {
  return write_piece(out, page.header, static_cast<std::size_t>(page.header_len), why) &&
         write_piece(out, page.body, static_cast<std::size_t>(page.body_len), why);
}

// Every page libogg has ready (flush: also a page not full yet).
bool write_pages(ogg_opus_writer& w, bool flush, output_file& out, failure& why) {
  ogg_page page;
  // A page points into the stream's own buffers, so it is written before libogg is asked for the
  // next.
  while (flush ? ogg_stream_flush(&w.stream, &page) != 0 : ogg_stream_pageout(&w.stream, &page) != 0)
    if (!write_page(page, out, why)) return false;
  return true;
}

bool put_packet(ogg_opus_writer& w, std::vector<std::uint8_t>& bytes, bool first, std::int64_t granule) {
  ogg_packet packet{};
  packet.packet = bytes.data();
  packet.bytes = static_cast<long>(bytes.size());
  packet.b_o_s = first ? 1 : 0;
  packet.granulepos = granule;
  packet.packetno = first ? 0 : 1;
  return ogg_stream_packetin(&w.stream, &packet) == 0;
}

}  // namespace

ogg_opus_writer::~ogg_opus_writer() { end_ogg_opus(*this); }

std::int32_t ogg_serial_for(const std::string& name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  // The cast keeps bytes above 127 the same whether char is signed or not; the mask below keeps
  // the serial non-negative.
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<std::int32_t>(h & 0x7FFFFFFF);
}

bool begin_ogg_opus(ogg_opus_writer& w, const ogg_opus_header& header, std::int64_t packets_in_all, output_file& out,
                    failure& why) {
  // Frees a stream begun earlier, since the init below overwrites its pointers.
  end_ogg_opus(w);
  if (ogg_stream_init(&w.stream, header.serial) != 0) {
    why = failure{ENOMEM, "libogg cannot start a stream"};
    return false;
  }
  // Set before anything can fail below, so that the destructor frees the state even after a failed
  // header.
  w.begun = true;
  w.header = header;
  w.packets = 0;
  w.packets_in_all = packets_in_all;
  // Each header on a page of its own, as RFC 7845 asks.
  std::vector<std::uint8_t> head = identification(header), tags = comments(header);
  for (std::vector<std::uint8_t>* packet : {&head, &tags}) {
    if (!put_packet(w, *packet, packet == &head, 0)) {
      why = failure{0, "libogg refused a header"};
      return false;
    }
    // Flushing after each packet is what keeps the two headers on separate pages.
    if (!write_pages(w, true, out, why)) return false;
  }
  return true;
}

bool add_ogg_opus_packet(ogg_opus_writer& w, const std::uint8_t* data, std::size_t bytes, output_file& out,
                         failure& why) {
  if (!w.begun || w.packets >= w.packets_in_all) {
    why = failure{0, "a packet past the end of the stream"};
    return false;
  }
  ++w.packets;
  const bool last = w.packets == w.packets_in_all;
  const ogg_opus_header& h = w.header;
  // With packets of 2880, a pre-skip of 312 and a length of 48000, the 17th and last packet ends
  // at 48960 but gets 48312, so a decoder drops the final 648 samples.
  const std::int64_t granule = last ? h.pre_skip + h.length : w.packets * h.packet_samples;
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(data);
  packet.bytes = static_cast<long>(bytes);
  packet.e_o_s = last ? 1 : 0;
  packet.granulepos = granule;
  // The headers were packets 0 and 1, so the first audio packet is 2.
  packet.packetno = w.packets + 1;
  if (ogg_stream_packetin(&w.stream, &packet) != 0) {
    why = failure{0, "libogg refused a packet"};
    return false;
  }
  return write_pages(w, last, out, why);
}

// May be called repeatedly: begun guards the clear.
void end_ogg_opus(ogg_opus_writer& w) {
  if (w.begun) ogg_stream_clear(&w.stream);
  w.begun = false;
}

}  // namespace korvane
