// libFuzzer target: one datagram against every parser of the worker protocol.
// Requests carry no type byte, so any datagram may be one: each input goes to
// all six parsers rather than being routed on byte 0. Checks that no parser
// reads outside the datagram (libFuzzer hands it over in a heap block of
// exactly its length, watched by AddressSanitizer); that whatever a parser
// accepts is written back by the matching writer to the very same bytes, into
// a buffer of exactly that length, and is refused one byte less of room; that
// a view's payload lies inside the datagram; and that a datagram starting
// with 'K' is the kill message and never a request.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_require.h"
#include "wire/protocol.h"

using namespace korvane;

namespace {

using bytes = std::vector<std::uint8_t>;

bool inside(const std::uint8_t* p, std::size_t n, const std::uint8_t* data, std::size_t length) {
  return p != nullptr && p >= data && n <= length && p - data <= static_cast<std::ptrdiff_t>(length - n);
}

// write(out, capacity) must give the datagram again with exactly its length
// of room, and 0 with one byte less.
template <typename Write>
void require_rewrites_to(const std::uint8_t* data, std::size_t length, Write write) {
  bytes out(length);
  FUZZ_REQUIRE(write(out.data(), length) == static_cast<int>(length));
  FUZZ_REQUIRE(std::memcmp(out.data(), data, length) == 0);
  bytes short_of_room(length - 1);
  FUZZ_REQUIRE(write(short_of_room.data(), length - 1) == 0);
}

std::vector<std::int16_t> samples_of(const std::uint8_t* pcm, std::int32_t count) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
  get_samples(pcm, samples.size(), samples.data());
  return samples;
}

void check_ready(const std::uint8_t* data, std::size_t length) {
  ready_view ready;
  if (!parse_ready(data, length, ready)) return;
  FUZZ_REQUIRE(ready.short_id == static_cast<std::int8_t>(ready.worker_id & 0xff));
  if (ready.role == decoder_role || ready.role == encoder_role) {
    require_rewrites_to(data, length, [&](std::uint8_t* out, std::size_t capacity) {
      return write_ready(out, capacity, ready.role, ready.worker_id);
    });
  } else {
    std::uint8_t out[ready_message_bytes];
    FUZZ_REQUIRE(write_ready(out, sizeof out, ready.role, ready.worker_id) == 0);  // the writer sends only 'D' and 'E'
  }
}

void check_encode_request(const std::uint8_t* data, std::size_t length) {
  encode_request_view request;
  if (!parse_encode_request(data, length, request)) return;
  FUZZ_REQUIRE(request.samples >= 1 && request.samples <= max_request_samples);
  FUZZ_REQUIRE(request.samples ==
               static_cast<std::int64_t>(request.header.params.frame_size) * request.header.params.channels);
  FUZZ_REQUIRE(inside(request.pcm, 2 * static_cast<std::size_t>(request.samples), data, length));
  const std::vector<std::int16_t> samples = samples_of(request.pcm, request.samples);
  require_rewrites_to(data, length, [&](std::uint8_t* out, std::size_t capacity) {
    return write_encode_request(out, capacity, request.header, samples.data());
  });
  require_rewrites_to(data, length, [&](std::uint8_t* out, std::size_t capacity) {
    return write_encode_request_pcm(out, capacity, request.header, request.pcm);
  });
  std::uint8_t header[header_bytes];
  FUZZ_REQUIRE(write_encode_request_header(header, sizeof header, request.header) == static_cast<int>(length));
  FUZZ_REQUIRE(std::memcmp(header, data, header_bytes) == 0);
}

void check_encoded_reply(const std::uint8_t* data, std::size_t length) {
  encoded_reply_view reply;
  if (!parse_encoded_reply(data, length, reply)) return;
  FUZZ_REQUIRE(reply.failed == (reply.size < 0));
  FUZZ_REQUIRE(reply.size <= max_reply_packet_bytes);
  if (reply.failed)
    FUZZ_REQUIRE(reply.packet == nullptr && length == static_cast<std::size_t>(reply_fixed_bytes));
  else
    FUZZ_REQUIRE(inside(reply.packet, static_cast<std::size_t>(reply.size), data, length));
  require_rewrites_to(data, length, [&](std::uint8_t* out, std::size_t capacity) {
    return write_encoded_reply(out, capacity, reply.header, reply.packet, reply.size);
  });
}

void check_decode_request(const std::uint8_t* data, std::size_t length) {
  decode_request_view request;
  if (!parse_decode_request(data, length, request)) return;
  FUZZ_REQUIRE(request.size >= 0 && request.size <= max_request_packet_bytes);
  FUZZ_REQUIRE(inside(request.packet, static_cast<std::size_t>(request.size), data, length));
  require_rewrites_to(data, length, [&](std::uint8_t* out, std::size_t capacity) {
    return write_decode_request(out, capacity, request.header, request.packet, request.size);
  });
}

void check_decoded_reply(const std::uint8_t* data, std::size_t length) {
  decoded_reply_view reply;
  if (!parse_decoded_reply(data, length, reply)) return;
  FUZZ_REQUIRE(reply.failed == (reply.count < 0));
  FUZZ_REQUIRE(reply.samples >= 0 && reply.samples <= max_reply_samples);
  std::vector<std::int16_t> samples;
  if (reply.failed) {
    FUZZ_REQUIRE(reply.pcm == nullptr && reply.samples == 0 && length == static_cast<std::size_t>(reply_fixed_bytes));
  } else {
    // A count of 0 carries no PCM whatever the header's channels.
    FUZZ_REQUIRE(reply.samples ==
                 (reply.count == 0 ? 0 : static_cast<std::int64_t>(reply.count) * reply.header.params.channels));
    FUZZ_REQUIRE(inside(reply.pcm, 2 * static_cast<std::size_t>(reply.samples), data, length));
    samples = samples_of(reply.pcm, reply.samples);
  }
  require_rewrites_to(data, length, [&](std::uint8_t* out, std::size_t capacity) {
    return write_decoded_reply(out, capacity, reply.header, samples.data(), reply.count);
  });
}

void check_kill(const std::uint8_t* data, std::size_t length) {
  const bool kill = is_kill(data, length);
  FUZZ_REQUIRE(kill == (length >= 1 && data[0] == kill_type));
  if (!kill) return;
  encode_request_view encode;
  decode_request_view decode;
  FUZZ_REQUIRE(!parse_encode_request(data, length, encode) && !parse_decode_request(data, length, decode));
  if (length == static_cast<std::size_t>(kill_message_bytes) && data[1] == 0) {
    require_rewrites_to(data, length,
                        [](std::uint8_t* out, std::size_t capacity) { return write_kill(out, capacity); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  check_ready(data, length);
  check_encode_request(data, length);
  check_encoded_reply(data, length);
  check_decode_request(data, length);
  check_decoded_reply(data, length);
  check_kill(data, length);
  return 0;
}
