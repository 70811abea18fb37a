// Randomized datagrams against every parser: none reads outside its datagram
// (each datagram lives in a heap block of exactly its length, watched by
// AddressSanitizer), and whatever a parser accepts writes back to the very
// same bytes, so acceptance means a message within every bound.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "wire/protocol.h"

using namespace korvane;

namespace {

using bytes = std::vector<std::uint8_t>;

// Each round hands one datagram to every parser. About a sixth of the rounds, some 10000, go to
// each message kind, and the test ends by asking for more than 100 acceptances per kind, so a much
// smaller number here can fail it.
constexpr int rounds = 60000;

// Numbers near every edge that the parsers check.
constexpr std::int32_t interesting[] = {
    0,    1,    2,    -1,   -2,   3,    75,    120,   200,   960,   2880,    2881,    2989,        2990,    2991,
    2992, 5760, 5979, 5980, 5982, 5983, 11959, 11960, 11961, 12000, INT_MAX, INT_MIN, INT_MIN + 1, 0x10000, -2880};

// The seed is fixed, so a build draws the same datagrams on every run and the round number in a
// failure trace can be replayed. All draws move the one generator: adding or removing one changes
// the datagrams after it.
struct fuzzer {
  std::mt19937 random{20240611};

  std::int32_t number() {
    if (random() % 4 == 0) return static_cast<std::int32_t>(random());
    return interesting[random() % (sizeof interesting / sizeof interesting[0])];
  }

  frame_header header() {
    frame_header h{{number(), number(), number(), number(), number(), number(), number()}, number(), number()};
    // Pulls half the headers towards sizes a writer may take: with 2 channels, frame_size 2991
    // makes 5982 samples and still fits a request, while 2992 makes 5984 and does not.
    if (random() % 2) h.params.channels = 1 + static_cast<std::int32_t>(random() % 2);
    if (random() % 2) h.params.frame_size = static_cast<std::int32_t>(random() % 3000);
    return h;
  }

  // A well-formed message of a random kind, then (mostly) damaged.
  bytes datagram() {
    bytes out(max_message_bytes);
    const frame_header h = header();
    const std::vector<std::int16_t> samples(max_request_samples, 5);
    const bytes packet(max_message_bytes, 6);
    // Runs from -100 to 11899. Below zero it leads to failure replies, and a decode request
    // refuses it. Divided by 4 it serves as a count per channel, at most 2974, which is 5948
    // samples with two channels.
    const std::int32_t size = static_cast<std::int32_t>(random() % 12000) - 100;
    int length = 0;
    switch (random() % 6) {
      case 0:
        length = write_ready(out.data(), out.size(), random() % 2 ? 'D' : 'E', number());
        break;
      case 1:
        length = write_encode_request(out.data(), out.size(), h, samples.data());
        break;
      case 2:
        length = write_encoded_reply(out.data(), out.size(), h, packet.data(), size);
        break;
      case 3:
        length = write_decode_request(out.data(), out.size(), h, packet.data(), size);
        break;
      case 4:
        length = write_decoded_reply(out.data(), out.size(), h, samples.data(), size / 4);
        break;
      default:
        length = static_cast<int>(random() % 200);
        break;  // random bytes
    }
    // A writer that refuses returns 0, which leaves the datagram empty; the damage below can still
    // grow it to between 1 and 8 bytes.
    out.resize(static_cast<std::size_t>(length));
    if (length == 0 || random() % 5 == 0)
      for (auto& b : out) b = static_cast<std::uint8_t>(random());
    switch (random() % 4) {
      case 0:
        break;  // intact
      case 1:
        out.resize(random() % (out.size() + 1));
        break;
      case 2:
        out.resize(out.size() + 1 + random() % 8, static_cast<std::uint8_t>(random()));
        break;
      default:
        // The offset runs from 0 to size - 4, so the four bytes stay inside: 240 bytes allow 0 to
        // 236. It need not be the start of a field.
        if (out.size() >= 4) put_i32(out.data() + random() % (out.size() - 3), number());
        break;
    }
    // Shrinking out keeps its large block, where a read past the end could go unseen; the copy
    // gets a block of its own.
    return bytes(out.begin(), out.end());  // exactly its length on the heap
  }
};

// An empty payload may point one past the last byte: a 40-byte decode request of size 0 has its
// packet at the end, and passes.
bool inside(const std::uint8_t* p, std::size_t n, const bytes& d) {
  return p >= d.data() && p + n <= d.data() + d.size();
}

// Writes a parsed message again; it must be the datagram itself.
template <typename Write>
void expect_rewrites_to(const bytes& d, Write write) {
  bytes out(max_message_bytes);
  const int length = write(out);
  // Leaves only this helper, before the length is used as a size; the caller's round goes on.
  ASSERT_GT(length, 0);
  out.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(out, d);
}

TEST(protocol_fuzz, parsers_accept_only_messages_within_bounds_and_read_nothing_past_them) {
  fuzzer f;
  // Indexed like the first five cases of datagram(): ready, encode request, encoded reply, decode
  // request, decoded reply. The kind number in a failure at the end refers to this order.
  int accepted[5] = {};
  for (int round = 0; round < rounds; ++round) {
    const bytes d = f.datagram();
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(d.size()) + " bytes");
    ready_view ready;
    if (parse_ready(d.data(), d.size(), ready)) {
      ++accepted[0];
      // The parser's acceptance does not depend on these two roles here, but write_ready returns 0
      // for a role such as 'X', so only these can be written back.
      if (ready.role == 'D' || ready.role == 'E')
        expect_rewrites_to(d, [&](bytes& o) { return write_ready(o.data(), o.size(), ready.role, ready.worker_id); });
    }
    encode_request_view er;
    if (parse_encode_request(d.data(), d.size(), er)) {
      ++accepted[1];
      // The range is checked before get_samples reads from it, so a bad view stops the test here.
      ASSERT_TRUE(inside(er.pcm, 2 * static_cast<std::size_t>(er.samples), d));
      ASSERT_LE(er.samples, max_request_samples);
      std::vector<std::int16_t> s(static_cast<std::size_t>(er.samples));
      get_samples(er.pcm, s.size(), s.data());
      expect_rewrites_to(d, [&](bytes& o) { return write_encode_request(o.data(), o.size(), er.header, s.data()); });
    }
    encoded_reply_view ep;
    if (parse_encoded_reply(d.data(), d.size(), ep)) {
      ++accepted[2];
      ASSERT_EQ(ep.failed, ep.size < 0);
      if (!ep.failed) {
        ASSERT_TRUE(inside(ep.packet, static_cast<std::size_t>(ep.size), d));
      }
      expect_rewrites_to(
          d, [&](bytes& o) { return write_encoded_reply(o.data(), o.size(), ep.header, ep.packet, ep.size); });
    }
    decode_request_view dr;
    if (parse_decode_request(d.data(), d.size(), dr)) {
      ++accepted[3];
      ASSERT_TRUE(dr.size >= 0 && dr.size <= max_request_packet_bytes);
      ASSERT_TRUE(inside(dr.packet, static_cast<std::size_t>(dr.size), d));
      expect_rewrites_to(
          d, [&](bytes& o) { return write_decode_request(o.data(), o.size(), dr.header, dr.packet, dr.size); });
    }
    decoded_reply_view dp;
    if (parse_decoded_reply(d.data(), d.size(), dp)) {
      ++accepted[4];
      ASSERT_EQ(dp.failed, dp.count < 0);
      ASSERT_LE(dp.samples, max_reply_samples);
      // A failure reply has no samples, so s stays empty and the rewrite carries only the header
      // and the negative count.
      std::vector<std::int16_t> s(static_cast<std::size_t>(dp.samples));
      if (!dp.failed) {
        ASSERT_TRUE(inside(dp.pcm, 2 * s.size(), d));
        get_samples(dp.pcm, s.size(), s.data());
      }
      expect_rewrites_to(
          d, [&](bytes& o) { return write_decoded_reply(o.data(), o.size(), dp.header, s.data(), dp.count); });
    }
    (void)is_kill(d.data(), d.size());
  }
  // The search reached every kind of message, not only refusals.
  for (int kind = 0; kind < 5; ++kind) EXPECT_GT(accepted[kind], 100) << "kind " << kind;
}

}  // namespace
