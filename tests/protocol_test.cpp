// The worker datagram protocol's layouts, lengths and bounds.
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace korvane;

namespace {

using bytes = std::vector<std::uint8_t>;

// One frame is 2880 x 2 = 5760 samples, or 11520 bytes of PCM, the figure behind the lengths
// expected below. frame_size comes first in the header and channels third, at byte 8.
frame_header coordinator_header(std::int32_t file_id, std::int32_t frame_id) {
  return frame_header{{2880, 48000, 2, 2049, 64000, 2880, 5760}, file_id, frame_id};
}

// Full message size, so a writer's refusal comes from the message bounds and not from lack of
// room. The 0xaa filling makes a byte that a writer skipped stand out in a comparison.
bytes buffer() { return bytes(max_message_bytes, 0xaa); }

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. A
// refused write, length 0, is therefore reported and gives an empty message, and a negative length
// never becomes a huge size.
bytes cut(bytes message, int length) {
  EXPECT_GT(length, 0);
  message.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return message;
}

// The sample count is converted to an unsigned size, so frame_size and channels must not be
// negative here. Tests that need such numbers patch the finished bytes instead.
bytes encode_request_of(const frame_header& header) {
  bytes out = buffer();
  const std::vector<std::int16_t> samples(
      static_cast<std::size_t>(header.params.frame_size) * static_cast<std::size_t>(header.params.channels), -3);
  return cut(out, write_encode_request(out.data(), out.size(), header, samples.data()));
}

// size must be 0 or more, since it also sets the length of the packet vector.
bytes decode_request_of(const frame_header& header, std::int32_t size) {
  bytes out = buffer();
  const bytes packet(static_cast<std::size_t>(size), 0x5a);
  return cut(out, write_decode_request(out.data(), out.size(), header, packet.data(), size));
}

// A negative size makes a failure reply: the packet is empty, but the number itself still goes to
// the writer as the error code.
bytes encoded_reply_of(const frame_header& header, std::int32_t size) {
  bytes out = buffer();
  const bytes packet(static_cast<std::size_t>(size > 0 ? size : 0), 0x5a);
  return cut(out, write_encoded_reply(out.data(), out.size(), header, packet.data(), size));
}

// count is per channel, so 2880 with two channels takes 5760 of the samples. A negative count
// makes a failure reply.
bytes decoded_reply_of(const frame_header& header, std::int32_t count) {
  bytes out = buffer();
  const std::vector<std::int16_t> samples(max_reply_samples, 7);
  return cut(out, write_decoded_reply(out.data(), out.size(), header, samples.data(), count));
}

TEST(protocol, integers_are_little_endian_at_any_offset) {
  const std::vector<std::pair<std::int32_t, bytes>> cases = {
      {0, {0, 0, 0, 0}},
      {1, {1, 0, 0, 0}},
      {-1, {0xff, 0xff, 0xff, 0xff}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {INT_MIN, {0, 0, 0, 0x80}},
      {INT_MAX, {0xff, 0xff, 0xff, 0x7f}},
  };
  for (const auto& [value, expected] : cases) {
    // Offsets 1 to 3 are unaligned for a 32-bit number. The area of 8 bytes holds even the last
    // one, which ends at byte 7.
    for (std::size_t offset = 0; offset < 4; ++offset) {
      SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(offset));
      bytes area(8, 0xee);
      put_i32(area.data() + offset, value);
      EXPECT_EQ(bytes(area.begin() + offset, area.begin() + offset + 4), expected);
      EXPECT_EQ(get_i32(area.data() + offset), value);
    }
  }
}

TEST(protocol, samples_are_16_bit_little_endian) {
  // The two extremes check the sign bit, and 0x1234 has two different bytes, so a swapped order
  // would show.
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234};
  bytes area(samples.size() * 2);
  put_samples(area.data(), samples.data(), samples.size());
  EXPECT_EQ(area, (bytes{0, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 0, 0x80, 0x34, 0x12}));
  std::vector<std::int16_t> back(samples.size());
  get_samples(area.data(), back.size(), back.data());
  EXPECT_EQ(back, samples);
}

TEST(protocol, header_of_the_first_frame_of_file_3_has_the_known_bytes) {
  // Spelled out byte by byte, because a writer and a reader that shared one wrong field order
  // would still agree with each other. For example 0x40, 0x0b is 0x0b40 = 2880, and 0x80, 0xbb is
  // 0xbb80 = 48000.
  const bytes expected = {0x40, 0x0b, 0x00, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                          0x01, 0x08, 0x00, 0x00, 0x00, 0xfa, 0x00, 0x00, 0x40, 0x0b, 0x00, 0x00,
                          0x80, 0x16, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  bytes written(header_bytes);
  write_header(written.data(), coordinator_header(3, 0));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(read_header(expected.data()), coordinator_header(3, 0));
}

TEST(protocol, header_fields_round_trip_at_an_odd_offset) {
  // All nine values differ, so two swapped fields could not go unnoticed. Many are far outside
  // what a message allows: the header functions copy numbers, and the bounds belong to the message
  // writers and parsers.
  const frame_header header{{-1, INT_MIN, INT_MAX, 7, -64000, 0x01020304, 11}, -128, 0x7f7f7f7f};
  // Replies carry their header at byte 1, after a leading byte, so this offset occurs in real
  // messages.
  bytes area(1 + header_bytes);
  write_header(area.data() + 1, header);
  EXPECT_EQ(read_header(area.data() + 1), header);
}

TEST(protocol, ready_messages_are_six_bytes_with_role_and_id) {
  bytes out = buffer();
  EXPECT_EQ(cut(out, write_ready(out.data(), out.size(), decoder_role, 3)), (bytes{0x53, 0x44, 0x03, 0, 0, 0}));
  EXPECT_EQ(cut(out, write_ready(out.data(), out.size(), encoder_role, 3)), (bytes{0x53, 0x45, 0x03, 0, 0, 0}));
  // Refusal is a return of 0, both for an unknown role and for a buffer one byte short of the six.
  EXPECT_EQ(write_ready(out.data(), out.size(), 'X', 3), 0);
  EXPECT_EQ(write_ready(out.data(), 5, decoder_role, 3), 0);
}

TEST(protocol, ready_parser_gives_byte_2_as_a_signed_8_bit_id) {
  const std::vector<std::tuple<bytes, std::int8_t, std::int32_t>> cases = {
      {{'S', 'D', 0, 0, 0, 0}, 0, 0},
      {{'S', 'E', 127, 0, 0, 0}, 127, 127},
      {{'S', 'E', 200, 0, 0, 0}, -56, 200},
      {{'S', 'D', 0x01, 0x01, 0, 0}, 1, 257},
  };
  // short_id comes from byte 2 alone and worker_id from all four bytes. The byte 200 reads as 200
  // - 256 = -56 in the first and as 200 in the second; the bytes 1, 1 give 1 in the first and 1 +
  // 256 = 257 in the second.
  for (const auto& [message, short_id, worker_id] : cases) {
    SCOPED_TRACE(worker_id);
    ready_view view;
    ASSERT_TRUE(parse_ready(message.data(), message.size(), view));
    EXPECT_EQ(view.role, message[1]);
    EXPECT_EQ(view.short_id, short_id);
    EXPECT_EQ(view.worker_id, worker_id);
  }
  const bytes ready = {'S', 'D', 3, 0, 0, 0};
  // Starts at length 0, so a parser has to look at the length before it reads the first byte.
  for (std::size_t n = 0; n < ready.size(); ++n) {
    ready_view view;
    EXPECT_FALSE(parse_ready(ready.data(), n, view)) << n;
  }
  const bytes longer = {'S', 'D', 3, 0, 0, 0, 0};
  const bytes not_ready = {'E', 'D', 3, 0, 0, 0};
  ready_view view;
  EXPECT_FALSE(parse_ready(longer.data(), longer.size(), view));
  EXPECT_FALSE(parse_ready(not_ready.data(), not_ready.size(), view));
}

TEST(protocol, messages_of_the_coordinator_parameters_have_their_known_lengths) {
  // The lengths add up as follows. Encode request: 36 header bytes + 11520 of PCM = 11556. Decode
  // request: 36 + a 4-byte size + 200 = 240. Both replies have one more byte in front: 1 + 36 + 4
  // + 11520 = 11561 and 1 + 36 + 4 + 200 = 241.
  const frame_header header = coordinator_header(3, 0);
  EXPECT_EQ(encode_request_of(header).size(), 11556u);
  EXPECT_EQ(decoded_reply_of(header, 2880).size(), 11561u);
  EXPECT_EQ(decode_request_of(header, 200).size(), 240u);
  EXPECT_EQ(encoded_reply_of(header, 200).size(), 241u);
  bytes out = buffer();
  EXPECT_EQ(cut(out, write_kill(out.data(), out.size())), (bytes{'K', 0}));
}

TEST(protocol, every_message_reads_back_as_written) {
  // One channel, so the 960 samples equal frame_size, unlike the two-channel header used
  // elsewhere.
  const frame_header header{{960, 24000, 1, 2048, 12000, 960, 1276}, 9, 41};
  {
    const bytes m = encode_request_of(header);
    encode_request_view view;
    ASSERT_TRUE(parse_encode_request(m.data(), m.size(), view));
    EXPECT_EQ(view.header, header);
    EXPECT_EQ(view.samples, 960);
    // The view points into the message and copies no payload, so the message must outlive it. The
    // offsets in this test are where each payload begins: 36 after a bare header, 40 after header
    // and size, 41 in a reply.
    EXPECT_EQ(view.pcm, m.data() + 36);
  }
  {
    const bytes m = decode_request_of(header, 77);
    decode_request_view view;
    ASSERT_TRUE(parse_decode_request(m.data(), m.size(), view));
    EXPECT_EQ(view.header, header);
    EXPECT_EQ(view.size, 77);
    EXPECT_EQ(view.packet, m.data() + 40);
  }
  {
    const bytes m = encoded_reply_of(header, 77);
    encoded_reply_view view;
    ASSERT_TRUE(parse_encoded_reply(m.data(), m.size(), view));
    EXPECT_EQ(view.header, header);
    EXPECT_FALSE(view.failed);
    EXPECT_EQ(view.size, 77);
    EXPECT_EQ(view.packet, m.data() + 41);
  }
  {
    const bytes m = decoded_reply_of(header, 960);
    decoded_reply_view view;
    ASSERT_TRUE(parse_decoded_reply(m.data(), m.size(), view));
    EXPECT_EQ(view.header, header);
    EXPECT_FALSE(view.failed);
    EXPECT_EQ(view.count, 960);
    // samples is count times channels: the same 960 here, but 5760 for a count of 2880 in stereo.
    EXPECT_EQ(view.samples, 960);
    EXPECT_EQ(view.pcm, m.data() + 41);
  }
}

TEST(protocol, writers_keep_to_the_bounds_of_a_12000_byte_message) {
  bytes out = buffer();
  // Both inputs are longer than the largest request made of them below, 5984 samples and 11961
  // bytes, so the refusals are not explained by a short input.
  const std::vector<std::int16_t> samples(6000, 1);
  const bytes packet(12000, 1);
  frame_header h = coordinator_header(0, 0);

  h.params.frame_size = 2991;  // 5982 samples: 11964 bytes of PCM
  EXPECT_EQ(write_encode_request(out.data(), out.size(), h, samples.data()), 36 + 11964);
  // One more per channel makes 5984 samples, and 36 + 11968 = 12004 bytes is over the limit.
  h.params.frame_size = 2992;
  EXPECT_EQ(write_encode_request(out.data(), out.size(), h, samples.data()), 0);
  h.params.frame_size = 75;  // low byte 'K': it would read as the kill message
  EXPECT_EQ(write_encode_request(out.data(), out.size(), h, samples.data()), 0);
  // A decode request also starts with the header, so the low byte of frame_size is its first byte
  // too and the same refusal applies.
  EXPECT_EQ(write_decode_request(out.data(), out.size(), h, packet.data(), 10), 0);
  // An encode request without samples is refused, whereas a decode request with an empty packet is
  // a valid message.
  h.params.frame_size = 0;
  EXPECT_EQ(write_encode_request(out.data(), out.size(), h, samples.data()), 0);
  h.params.frame_size = 2880;

  // The reply's leading byte costs one byte of payload: 41 + 11959 fills the 12000 bytes, while a
  // decode request has room for 40 + 11960.
  EXPECT_EQ(write_encoded_reply(out.data(), out.size(), h, packet.data(), 11959), 12000);
  EXPECT_EQ(write_encoded_reply(out.data(), out.size(), h, packet.data(), 11960), 0);
  EXPECT_EQ(write_decode_request(out.data(), out.size(), h, packet.data(), 11960), 12000);
  EXPECT_EQ(write_decode_request(out.data(), out.size(), h, packet.data(), 11961), 0);
  EXPECT_EQ(write_decode_request(out.data(), out.size(), h, packet.data(), -1), 0);
  // 2989 x 2 = 5978 samples end at byte 11997; 2990 x 2 = 5980 would need 41 + 11960 = 12001.
  EXPECT_EQ(write_decoded_reply(out.data(), out.size(), h, samples.data(), 2989), 41 + 2989 * 4);
  EXPECT_EQ(write_decoded_reply(out.data(), out.size(), h, samples.data(), 2990), 0);
  // With no channels the product of count and channels is 0, which is under the upper limit, so
  // channels need a check of their own.
  h.params.channels = 0;
  EXPECT_EQ(write_decoded_reply(out.data(), out.size(), h, samples.data(), 1), 0);
  h.params.channels = 2;

  // And to the caller's buffer.
  EXPECT_EQ(write_encoded_reply(out.data(), 240, h, packet.data(), 200), 0);
  // The exact fit, 41 + 200 = 241, is accepted; one byte less is not.
  EXPECT_EQ(write_encoded_reply(out.data(), 241, h, packet.data(), 200), 241);
  EXPECT_EQ(write_kill(out.data(), 1), 0);
}

// The coordinator sends a frame straight from its input image: its header
// alone, or header and wire-form PCM, must make the very bytes of the
// request written from samples, and keep to the same bounds.
TEST(protocol, encode_requests_from_wire_pcm_or_a_gathered_header_match_the_sample_writer) {
  const frame_header h = coordinator_header(5, 17);
  std::vector<std::int16_t> samples(5760);
  // The cast keeps the low 16 bits. As 37 is odd, all 5760 samples come out different, so a
  // shifted or repeated one would change the bytes.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 20000);
  bytes wire(samples.size() * 2);
  put_samples(wire.data(), samples.data(), samples.size());
  bytes expected = buffer();
  const int length = write_encode_request(expected.data(), expected.size(), h, samples.data());
  ASSERT_EQ(length, 36 + 11520);
  bytes from_pcm = buffer();
  EXPECT_EQ(write_encode_request_pcm(from_pcm.data(), from_pcm.size(), h, wire.data()), length);
  EXPECT_EQ(cut(from_pcm, length), cut(expected, length));
  bytes head(header_bytes, 0);
  // Writes only the 36 header bytes but returns the length of the whole request, 11556, since the
  // PCM is to follow from elsewhere.
  EXPECT_EQ(write_encode_request_header(head.data(), head.size(), h), length);
  EXPECT_EQ(head, cut(expected, header_bytes));
  // Closes the argument: the header checked above followed by the wire PCM is the complete
  // request, byte for byte.
  EXPECT_EQ(wire, bytes(expected.begin() + header_bytes, expected.begin() + length));

  frame_header bad = h;
  for (const std::int32_t frame_size : {0, 75, 2992}) {  // empty, low byte 'K', over 12000 bytes
    SCOPED_TRACE(frame_size);
    bad.params.frame_size = frame_size;
    // The header writer refuses on the size of the whole request, even though its own 36 bytes
    // would fit.
    EXPECT_EQ(write_encode_request_header(head.data(), head.size(), bad), 0);
    EXPECT_EQ(write_encode_request_pcm(from_pcm.data(), from_pcm.size(), bad, wire.data()), 0);
  }
  // The two need different room: the header writer just its 36 bytes, the PCM writer the full
  // length.
  EXPECT_EQ(write_encode_request_header(head.data(), header_bytes - 1, h), 0);
  EXPECT_EQ(write_encode_request_pcm(from_pcm.data(), static_cast<std::size_t>(length - 1), h, wire.data()), 0);
}

TEST(protocol, failure_replies_carry_the_error_code_and_no_payload) {
  const frame_header header = coordinator_header(3, 4);
  const bytes encoded = encoded_reply_of(header, -1);
  // A failure is 1 + 36 + 4 bytes and nothing more, whatever the code. The header still comes
  // through, so the receiver can tell which file and frame failed.
  ASSERT_EQ(encoded.size(), 41u);
  encoded_reply_view e;
  ASSERT_TRUE(parse_encoded_reply(encoded.data(), encoded.size(), e));
  EXPECT_TRUE(e.failed);
  EXPECT_EQ(e.size, -1);
  EXPECT_EQ(e.packet, nullptr);
  EXPECT_EQ(e.header, header);

  // The most negative number has no positive counterpart in 32 bits, so it must travel unchanged
  // and never be negated for a length.
  const bytes decoded = decoded_reply_of(header, INT_MIN);
  ASSERT_EQ(decoded.size(), 41u);
  decoded_reply_view d;
  ASSERT_TRUE(parse_decoded_reply(decoded.data(), decoded.size(), d));
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.count, INT_MIN);
  EXPECT_EQ(d.samples, 0);
  EXPECT_EQ(d.pcm, nullptr);

  // A failure reply with a payload after it is malformed.
  bytes longer = encoded;
  longer.push_back(0);
  EXPECT_FALSE(parse_encoded_reply(longer.data(), longer.size(), e));
  longer = decoded;
  // Two bytes make one whole sample, so the refusal cannot rest on an odd PCM length.
  longer.push_back(0);
  longer.push_back(0);
  EXPECT_FALSE(parse_decoded_reply(longer.data(), longer.size(), d));
}

// Every cut of a message below its length, and one byte more, is refused.
template <typename View>
void expect_only_whole_length(const bytes& message, bool (*parse)(const std::uint8_t*, std::size_t, View&)) {
  View view;
  // The whole message has to pass first; otherwise the refusals below might be due to its content
  // and not its length.
  EXPECT_TRUE(parse(message.data(), message.size(), view));
  // The cut to 0 bytes hands over the data() of an empty vector, which may be null, so a parser
  // must not read before it has checked the length.
  for (std::size_t n = 0; n < message.size(); ++n) {
    // A copy of exactly n bytes: a read past it shows under AddressSanitizer.
    const bytes prefix(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(parse(prefix.data(), prefix.size(), view)) << "cut to " << n;
  }
  bytes longer = message;
  longer.push_back(0);
  EXPECT_FALSE(parse(longer.data(), longer.size(), view)) << "one byte more";
}

TEST(protocol, parsers_refuse_every_truncation_and_any_extra_byte) {
  const frame_header header = coordinator_header(3, 0);
  {
    SCOPED_TRACE("encode request");
    expect_only_whole_length(encode_request_of(header), parse_encode_request);
  }
  {
    SCOPED_TRACE("decode request");
    expect_only_whole_length(decode_request_of(header, 200), parse_decode_request);
    // An empty packet is allowed: this message is exactly 40 bytes, and its 41st byte is refused.
    expect_only_whole_length(decode_request_of(header, 0), parse_decode_request);
  }
  {
    SCOPED_TRACE("encoded reply");
    expect_only_whole_length(encoded_reply_of(header, 200), parse_encoded_reply);
    // A negative size adds nothing to the expected length, so the only accepted length is 41.
    expect_only_whole_length(encoded_reply_of(header, -3), parse_encoded_reply);
  }
  {
    SCOPED_TRACE("decoded reply");
    expect_only_whole_length(decoded_reply_of(header, 2880), parse_decoded_reply);
    expect_only_whole_length(decoded_reply_of(header, -2), parse_decoded_reply);
  }
}

TEST(protocol, parsers_refuse_sizes_and_counts_out_of_bounds) {
  const frame_header header = coordinator_header(3, 0);
  struct size_case {
    const char* what;
    bytes message;
    // Byte offset of the number to overwrite: 36 is the size after a request's header, 37 the size
    // or count in a reply, 0 is frame_size and 8 is channels, or 1 + 8 behind a reply's leading
    // byte.
    std::size_t size_at;
    std::int32_t size;
  };
  // Each message keeps its length while its number changes.
  const std::vector<size_case> cases = {
      {"decode request, negative size", decode_request_of(header, 200), 36, -1},
      {"decode request, most negative size", decode_request_of(header, 200), 36, INT_MIN},
      {"decode request, size past the end", decode_request_of(header, 200), 36, 201},
      {"decode request, size above 11960", decode_request_of(header, 200), 36, 11961},
      {"decode request, largest size", decode_request_of(header, 200), 36, INT_MAX},
      {"encoded reply, negative size with a payload", encoded_reply_of(header, 200), 37, -200},
      {"encoded reply, size past the end", encoded_reply_of(header, 200), 37, 201},
      {"encoded reply, size above 11959", encoded_reply_of(header, 200), 37, 11960},
      {"decoded reply, negative count with PCM", decoded_reply_of(header, 2880), 37, -2880},
      {"decoded reply, count past the end", decoded_reply_of(header, 2880), 37, 2881},
      {"decoded reply, count x channels above 5979", decoded_reply_of(header, 2880), 37, 2990},
      {"decoded reply, largest count", decoded_reply_of(header, 2880), 37, INT_MAX},
      {"decoded reply, count 0 with PCM", decoded_reply_of(header, 2880), 37, 0},
      {"decoded reply, no channels", decoded_reply_of(header, 2880), 1 + 8, 0},
      {"decoded reply, negative channels", decoded_reply_of(header, 2880), 1 + 8, -2},
      {"encode request, no channels", encode_request_of(header), 8, 0},
      {"encode request, negative channels and frame_size", encode_request_of(header), 8, -2},
      {"encode request, frame_size past the end", encode_request_of(header), 0, 2881},
      {"encode request, frame_size x channels above 5982", encode_request_of(header), 8, 3},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes m = c.message;
    put_i32(m.data() + c.size_at, c.size);
    // This case needs two negative numbers at once: -2880 x -2 = 5760 samples, just what the
    // message holds, so a check of the product alone would accept it. The case is found by its
    // text, so renaming it drops this second patch.
    if (std::string(c.what).find("negative channels and frame_size") != std::string::npos) put_i32(m.data(), -2880);
    encode_request_view er;
    decode_request_view dr;
    encoded_reply_view ep;
    decoded_reply_view dp;
    // All four parsers get the patched message, since it must not pass as a message of another
    // kind either.
    EXPECT_FALSE(parse_encode_request(m.data(), m.size(), er));
    EXPECT_FALSE(parse_decode_request(m.data(), m.size(), dr));
    EXPECT_FALSE(parse_encoded_reply(m.data(), m.size(), ep));
    EXPECT_FALSE(parse_decoded_reply(m.data(), m.size(), dp));
  }
}

TEST(protocol, a_datagram_starting_with_k_is_the_kill_message_whatever_its_length) {
  const std::vector<std::pair<bytes, bool>> cases = {
      {{'K'}, true}, {{'K', 0}, true}, {bytes(11556, 'K'), true}, {{}, false}, {{'k'}, false}, {{0, 'K'}, false},
  };
  // The first byte alone decides: 11556 times 'K' has the length of a full encode request and is
  // still a kill, while an empty datagram is not.
  for (const auto& [datagram, kill] : cases) {
    SCOPED_TRACE(datagram.size());
    EXPECT_EQ(is_kill(datagram.data(), datagram.size()), kill);
  }
  // A request whose frame_size has low byte 'K' is no request.
  frame_header header = coordinator_header(3, 0);
  header.params.frame_size = 2880;
  bytes m = decode_request_of(header, 10);
  // Patched afterwards because the writer refuses such a header. frame_size turns from 0x0b40 into
  // 0x0b4b = 2891, which does not affect a decode request's length, so only the rule about the
  // first byte can refuse it.
  m[0] = 'K';
  decode_request_view view;
  EXPECT_FALSE(parse_decode_request(m.data(), m.size(), view));
  bytes e = encode_request_of(header);
  // Here the new frame_size also calls for 36 + 2891 x 4 = 11600 bytes against the 11556 present,
  // so the length disagrees as well.
  e[0] = 'K';
  encode_request_view ev;
  EXPECT_FALSE(parse_encode_request(e.data(), e.size(), ev));
}

}  // namespace
