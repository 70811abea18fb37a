// Worker datagram protocol: the records and the six messages that pass
// between the coordinator and its codec workers, one message per UDP datagram.
//
// Byte layouts (all integers 32-bit signed little-endian, copied byte by byte;
// they may sit at odd offsets):
//   parameter_list (28):  frame_size, sample_rate, channels, application,
//                         bitrate, max_frame_size, max_packet_size
//   header (36):          parameter_list, file_id, frame_id
//   ready message (6):    'S', role 'D' or 'E', worker id
//   encode request:       header, frame_size x channels x 2 bytes of PCM
//   encoded reply:        'E', header, size @37, packet @41 (size bytes)
//   decode request:       header, size @36, packet @40 (size bytes)
//   decoded reply:        'D', header, count @37, PCM @41 (count x channels x 2)
//   kill message (2):     'K', 0
// PCM samples are 16-bit signed little-endian, channels interleaved.
//
// Requests carry no type byte: a worker tells them from the kill message by
// byte 0 alone, which is the low byte of frame_size in a request.
//
// Failure replies: an encoded reply whose size, or a decoded reply whose count,
// is negative carries the codec's error code there and no payload; it is
// exactly 41 bytes. A worker sends one when a frame cannot be coded, so that
// the coordinator hears of every request.
//
// Writers return the message length in bytes, or 0 when the message would
// not fit the caller's buffer or break the bounds below. Parsers check the
// whole message against the datagram before reading any field past the fixed
// part, and accept only a datagram whose length is exactly the message's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pcm_samples.h"
#include "codec/codec_settings.h"

namespace korvane {

constexpr int max_message_bytes = 12000;  // every datagram of the protocol, at most
constexpr int parameter_list_bytes = 28;
constexpr int header_bytes = 36;
constexpr int ready_message_bytes = 6;
constexpr int kill_message_bytes = 2;
constexpr int encode_request_fixed_bytes = header_bytes;      // 36
constexpr int decode_request_fixed_bytes = header_bytes + 4;  // 40
constexpr int reply_fixed_bytes = 1 + header_bytes + 4;       // 41, both replies

// Bounds that follow from max_message_bytes.
constexpr int max_request_samples = (max_message_bytes - encode_request_fixed_bytes) / 2;  // 5982, all channels
constexpr int max_reply_packet_bytes = max_message_bytes - reply_fixed_bytes;              // 11959
constexpr int max_request_packet_bytes = max_message_bytes - decode_request_fixed_bytes;   // 11960
constexpr int max_reply_samples = (max_message_bytes - reply_fixed_bytes) / 2;             // 5979, all channels

constexpr std::uint8_t ready_type = 'S';
constexpr std::uint8_t encoded_reply_type = 'E';
constexpr std::uint8_t decoded_reply_type = 'D';
constexpr std::uint8_t kill_type = 'K';
constexpr std::uint8_t decoder_role = 'D';
constexpr std::uint8_t encoder_role = 'E';

// The frame header: parameters plus which file and which frame of it. It
// travels with every request and reply, to the encoder and on to the decoder,
// and the workers echo it unchanged.
struct frame_header {
  parameter_list params;      // the codec parameters the frame is coded with
  std::int32_t file_id = 0;   // worker id: index of the file, from 0
  std::int32_t frame_id = 0;  // index of the frame within its file, from 0
};

bool operator==(const frame_header& a, const frame_header& b);
inline bool operator!=(const frame_header& a, const frame_header& b) { return !(a == b); }

// Little-endian 32-bit integer at 'at' (4 bytes, any alignment).
void put_i32(std::uint8_t* at, std::int32_t value);
std::int32_t get_i32(const std::uint8_t* at);

// The 28-byte parameter list and the 36-byte header at 'at'.
void write_parameter_list(std::uint8_t* at, const parameter_list& params);
parameter_list read_parameter_list(const std::uint8_t* at);
void write_header(std::uint8_t* at, const frame_header& header);
frame_header read_header(const std::uint8_t* at);

// Writers. out has capacity bytes. Result: the message length in bytes, or 0
// when it exceeds capacity or max_message_bytes, or breaks its bound.

// Ready message, 6 bytes: role is decoder_role or encoder_role (others give 0).
int write_ready(std::uint8_t* out, std::size_t capacity, std::uint8_t role, std::int32_t worker_id);
// Encode request: samples holds frame_size x channels interleaved samples of
// the header (both at least 1, product at most max_request_samples, and a
// frame_size whose low byte is not 'K').
int write_encode_request(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                         const std::int16_t* samples);
// The same from PCM already in its wire form: frame_size x channels x 2 bytes
// of little-endian samples at pcm (a ring's own bytes), copied as
// they stand.
int write_encode_request_pcm(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                             const std::uint8_t* pcm);
// Only the header of an encode request (header_bytes into out), for a sender
// that gathers the PCM, frame_size x channels x 2 bytes in wire form, from
// where it lies. Result: the whole request's length, or 0 as above.
int write_encode_request_header(std::uint8_t* out, std::size_t capacity, const frame_header& header);
// Encoded reply: size bytes of packet (0 .. max_reply_packet_bytes); a
// negative size writes a failure reply carrying that code (packet unused).
int write_encoded_reply(std::uint8_t* out, std::size_t capacity, const frame_header& header, const std::uint8_t* packet,
                        std::int32_t size);
// Decode request: size bytes of packet (0 .. max_request_packet_bytes).
int write_decode_request(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                         const std::uint8_t* packet, std::int32_t size);
// Decoded reply: count samples per channel of the header's channels (count x
// channels at most max_reply_samples); a negative count writes a failure
// reply carrying that code (samples unused).
int write_decoded_reply(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                        const std::int16_t* samples, std::int32_t count);
// Kill message, 2 bytes.
int write_kill(std::uint8_t* out, std::size_t capacity);

// Views of parsed messages: the header copied out, the payload pointing
// into the datagram (valid while the datagram is).

struct ready_view {
  std::uint8_t role = 0;       // byte 1, any letter (the receiver judges it)
  std::int8_t short_id = 0;    // byte 2 read as signed 8-bit: the id the coordinator uses
  std::int32_t worker_id = 0;  // bytes 2..5, the full id as sent
};

struct encode_request_view {
  frame_header header;
  const std::uint8_t* pcm = nullptr;  // frame_size x channels samples, 2 bytes each
  std::int32_t samples = 0;           // frame_size x channels
};

struct encoded_reply_view {
  frame_header header;
  bool failed = false;                   // a failure reply: size is the error code, no packet
  std::int32_t size = 0;                 // packet bytes; negative when failed
  const std::uint8_t* packet = nullptr;  // size bytes; null when failed
};

struct decode_request_view {
  frame_header header;
  std::int32_t size = 0;                 // packet bytes, 0 .. max_request_packet_bytes
  const std::uint8_t* packet = nullptr;  // size bytes
};

struct decoded_reply_view {
  frame_header header;
  bool failed = false;                // a failure reply: count is the error code, no PCM
  std::int32_t count = 0;             // samples per channel; negative when failed
  const std::uint8_t* pcm = nullptr;  // count x channels samples, 2 bytes each; null when failed
  std::int32_t samples = 0;           // count x channels, 0 when failed
};

// Parsers: true when data[0 .. length) is exactly one well-formed message of
// the kind; out is then filled. False leaves out unspecified; nothing outside
// data[0 .. length) is ever read.
[[nodiscard]] bool parse_ready(const std::uint8_t* data, std::size_t length, ready_view& out);
// Also false when byte 0 is 'K': that datagram is the kill message.
[[nodiscard]] bool parse_encode_request(const std::uint8_t* data, std::size_t length, encode_request_view& out);
[[nodiscard]] bool parse_encoded_reply(const std::uint8_t* data, std::size_t length, encoded_reply_view& out);
// Also false when byte 0 is 'K'.
[[nodiscard]] bool parse_decode_request(const std::uint8_t* data, std::size_t length, decode_request_view& out);
[[nodiscard]] bool parse_decoded_reply(const std::uint8_t* data, std::size_t length, decoded_reply_view& out);

// The kill message as a worker sees it: byte 0 is 'K', whatever the length (at least 1).
bool is_kill(const std::uint8_t* data, std::size_t length);

}  // namespace korvane
