// Worker datagram protocol; layouts in protocol.h.
#include "wire/protocol.h"

#include <cstring>

namespace korvane {

namespace {

// Seven fields of 4 bytes make the 28 of parameter_list_bytes; a new field changes both, and every
// offset after the list.
constexpr std::size_t parameter_field_count = 7;

// Offsets inside a reply ('E'/'D', header, number, payload) and a decode request.
constexpr std::size_t reply_header_at = 1;
constexpr std::size_t reply_number_at = 1 + header_bytes;              // 37
constexpr std::size_t reply_payload_at = reply_fixed_bytes;            // 41
constexpr std::size_t request_size_at = header_bytes;                  // 36
constexpr std::size_t request_packet_at = decode_request_fixed_bytes;  // 40

// Both limits count: a roomy buffer does not permit a message above the protocol's maximum.
bool fits(std::size_t length, std::size_t capacity) {
  return length <= capacity && length <= static_cast<std::size_t>(max_message_bytes);
}

// frame_size x channels of an encode request, or -1 when out of bounds. The
// product is formed in 64 bits: both factors come from outside.
std::int64_t request_samples(const parameter_list& p) {
  // Testing each factor first matters, since two negative ones would give a positive product. With
  // 960 x 2 the result is 1920 samples; 5982 is the last count accepted, filling 36 + 11964 =
  // 12000 bytes.
  if (p.frame_size < 1 || p.channels < 1) return -1;
  const std::int64_t samples = static_cast<std::int64_t>(p.frame_size) * p.channels;
  return samples <= max_request_samples ? samples : -1;
}

// count x channels of a decoded reply with count >= 0, or -1 when out of bounds.
std::int64_t reply_samples(std::int32_t count, std::int32_t channels) {
  // An empty reply needs no payload whatever its channels say, so this case comes before the
  // channel test.
  if (count == 0) return 0;
  if (channels < 1) return -1;
  const std::int64_t samples = static_cast<std::int64_t>(count) * channels;
  return samples <= max_reply_samples ? samples : -1;
}

// A reply with its type byte, header and number; the payload is the caller's.
void write_reply_front(std::uint8_t* out, std::uint8_t type, const frame_header& header, std::int32_t number) {
  // Callers check the length first; this writes 41 bytes without looking at the capacity.
  out[0] = type;
  write_header(out + reply_header_at, header);
  put_i32(out + reply_number_at, number);
}

}  // namespace

bool operator==(const frame_header& a, const frame_header& b) {
  return a.params == b.params && a.file_id == b.file_id && a.frame_id == b.frame_id;
}

void put_i32(std::uint8_t* at, std::int32_t value) {
  // Shifting the unsigned form gives the same bytes on any host: -2 becomes fe ff ff ff.
  const auto bits = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(bits & 0xff);
  at[1] = static_cast<std::uint8_t>((bits >> 8) & 0xff);
  at[2] = static_cast<std::uint8_t>((bits >> 16) & 0xff);
  at[3] = static_cast<std::uint8_t>(bits >> 24);
}

std::int32_t get_i32(const std::uint8_t* at) {
  // Each byte is widened before its shift, because a plain uint8_t would become a signed int and a
  // high byte shifted by 24 could run into its sign bit.
  const std::uint32_t bits = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                             (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
  return static_cast<std::int32_t>(bits);  // two's complement
}

void write_parameter_list(std::uint8_t* at, const parameter_list& p) {
  // This order is the wire order and must match read_parameter_list. frame_size has to stay first:
  // its low byte becomes byte 0 of a request, which is what is_kill looks at.
  const std::int32_t fields[parameter_field_count] = {p.frame_size, p.sample_rate,    p.channels,       p.application,
                                                      p.bitrate,    p.max_frame_size, p.max_packet_size};
  for (std::size_t i = 0; i < parameter_field_count; ++i) put_i32(at + 4 * i, fields[i]);
}

parameter_list read_parameter_list(const std::uint8_t* at) {
  parameter_list p;
  p.frame_size = get_i32(at);
  p.sample_rate = get_i32(at + 4);
  p.channels = get_i32(at + 8);
  p.application = get_i32(at + 12);
  p.bitrate = get_i32(at + 16);
  p.max_frame_size = get_i32(at + 20);
  p.max_packet_size = get_i32(at + 24);
  return p;
}

void write_header(std::uint8_t* at, const frame_header& header) {
  write_parameter_list(at, header.params);
  put_i32(at + parameter_list_bytes, header.file_id);
  put_i32(at + parameter_list_bytes + 4, header.frame_id);
}

frame_header read_header(const std::uint8_t* at) {
  frame_header header;
  header.params = read_parameter_list(at);
  header.file_id = get_i32(at + parameter_list_bytes);
  header.frame_id = get_i32(at + parameter_list_bytes + 4);
  return header;
}

int write_ready(std::uint8_t* out, std::size_t capacity, std::uint8_t role, std::int32_t worker_id) {
  if (role != decoder_role && role != encoder_role) return 0;
  if (!fits(ready_message_bytes, capacity)) return 0;
  out[0] = ready_type;
  out[1] = role;
  put_i32(out + 2, worker_id);
  return ready_message_bytes;
}

int write_encode_request_header(std::uint8_t* out, std::size_t capacity, const frame_header& header) {
  // A count of -1 covers every bound on the samples. The low byte of frame_size is tested as well:
  // 331 is 256 + 75, and 75 is 'K', so a frame of 331 samples is refused.
  const std::int64_t count = request_samples(header.params);
  // A frame_size with low byte 'K' would read as the kill message.
  if (count < 0 || (header.params.frame_size & 0xff) == kill_type) return 0;
  const std::size_t length = encode_request_fixed_bytes + 2 * static_cast<std::size_t>(count);
  // Only the header goes into out, so the capacity has to hold just that, while the whole message
  // is held against the protocol's maximum. For 960 x 2 samples 36 bytes are written and 3876
  // returned.
  if (!fits(length, max_message_bytes) || capacity < static_cast<std::size_t>(header_bytes)) return 0;
  write_header(out, header);
  return static_cast<int>(length);
}

int write_encode_request(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                         const std::int16_t* samples) {
  const int length = write_encode_request_header(out, capacity, header);
  // The header writer checked room for the header alone, so the whole length is checked here
  // before the samples are copied. When this returns 0 the header may already stand in out.
  if (length == 0 || static_cast<std::size_t>(length) > capacity) return 0;
  put_samples(out + encode_request_fixed_bytes, samples,
              static_cast<std::size_t>(length - encode_request_fixed_bytes) / 2);
  return length;
}

int write_encode_request_pcm(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                             const std::uint8_t* pcm) {
  const int length = write_encode_request_header(out, capacity, header);
  if (length == 0 || static_cast<std::size_t>(length) > capacity) return 0;
  // The bytes are already in wire order, so a plain copy is right on any host.
  std::memcpy(out + encode_request_fixed_bytes, pcm, static_cast<std::size_t>(length - encode_request_fixed_bytes));
  return length;
}

int write_encoded_reply(std::uint8_t* out, std::size_t capacity, const frame_header& header, const std::uint8_t* packet,
                        std::int32_t size) {
  // Only the upper bound is refused: a negative size passes as an error code. With -4 the payload
  // is 0, the message 41 bytes, and -4 stands in the number field.
  if (size > max_reply_packet_bytes) return 0;
  const std::size_t payload = size < 0 ? 0 : static_cast<std::size_t>(size);
  const std::size_t length = reply_fixed_bytes + payload;
  if (!fits(length, capacity)) return 0;
  write_reply_front(out, encoded_reply_type, header, size);
  // packet may be null for a failure reply, and memcpy must not be given a null pointer even for 0
  // bytes.
  if (payload > 0) std::memcpy(out + reply_payload_at, packet, payload);
  return static_cast<int>(length);
}

int write_decode_request(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                         const std::uint8_t* packet, std::int32_t size) {
  // Unlike an encoded reply, a request has no failure form, so a negative size is refused. The 'K'
  // rule holds here too, as this message also starts with frame_size.
  if (size < 0 || size > max_request_packet_bytes || (header.params.frame_size & 0xff) == kill_type) return 0;
  const std::size_t length = decode_request_fixed_bytes + static_cast<std::size_t>(size);
  if (!fits(length, capacity)) return 0;
  write_header(out, header);
  put_i32(out + request_size_at, size);
  if (size > 0) std::memcpy(out + request_packet_at, packet, static_cast<std::size_t>(size));
  return static_cast<int>(length);
}

int write_decoded_reply(std::uint8_t* out, std::size_t capacity, const frame_header& header,
                        const std::int16_t* samples, std::int32_t count) {
  // A negative count skips the channel test, so a failure can be reported even for a header whose
  // channels are invalid.
  const std::int64_t total = count < 0 ? 0 : reply_samples(count, header.params.channels);
  if (total < 0) return 0;
  // The count is per channel but the payload holds all channels: 960 samples of 2 channels give 41
  // + 3840 = 3881 bytes.
  const std::size_t length = reply_fixed_bytes + 2 * static_cast<std::size_t>(total);
  if (!fits(length, capacity)) return 0;
  write_reply_front(out, decoded_reply_type, header, count);
  put_samples(out + reply_payload_at, samples, static_cast<std::size_t>(total));
  return static_cast<int>(length);
}

int write_kill(std::uint8_t* out, std::size_t capacity) {
  if (!fits(kill_message_bytes, capacity)) return 0;
  out[0] = kill_type;
  out[1] = 0;
  return kill_message_bytes;
}

bool parse_ready(const std::uint8_t* data, std::size_t length, ready_view& out) {
  // The length is tested first, so an empty datagram is never read.
  if (length != ready_message_bytes || data[0] != ready_type) return false;
  out.role = data[1];
  // Byte 2 is the low byte of the little-endian id, so both ids agree from 0 to 127; a worker id
  // of 200 would show here as -56.
  out.short_id = static_cast<std::int8_t>(data[2]);
  out.worker_id = get_i32(data + 2);
  return true;
}

bool parse_encode_request(const std::uint8_t* data, std::size_t length, encode_request_view& out) {
  // The first test guarantees the 36 bytes that read_header takes. A datagram starting with 'K' is
  // a kill message even when it is long enough for a request.
  if (length < encode_request_fixed_bytes || length > max_message_bytes || is_kill(data, length)) return false;
  const frame_header header = read_header(data);
  const std::int64_t count = request_samples(header.params);
  // The header's own sample count must account for every byte, so neither a cut nor a padded
  // datagram passes.
  if (count < 0 || length != encode_request_fixed_bytes + 2 * static_cast<std::size_t>(count)) return false;
  out.header = header;
  out.pcm = data + encode_request_fixed_bytes;
  out.samples = static_cast<std::int32_t>(count);
  return true;
}

bool parse_encoded_reply(const std::uint8_t* data, std::size_t length, encoded_reply_view& out) {
  if (length < reply_fixed_bytes || length > max_message_bytes || data[0] != encoded_reply_type) return false;
  const std::int32_t size = get_i32(data + reply_number_at);
  if (size > max_reply_packet_bytes) return false;
  const std::size_t payload = size < 0 ? 0 : static_cast<std::size_t>(size);
  // A failure reply must end right after its number; error code and payload cannot come together.
  if (length != reply_fixed_bytes + payload) return false;
  out.header = read_header(data + reply_header_at);
  out.failed = size < 0;
  out.size = size;
  // For a size of 0 this points just past the datagram's end: not null, but not to be read either.
  out.packet = out.failed ? nullptr : data + reply_payload_at;
  return true;
}

bool parse_decode_request(const std::uint8_t* data, std::size_t length, decode_request_view& out) {
  if (length < decode_request_fixed_bytes || length > max_message_bytes || is_kill(data, length)) return false;
  const std::int32_t size = get_i32(data + request_size_at);
  // The size is bounded before it is added to the fixed part, so a negative one never turns into a
  // huge unsigned length.
  if (size < 0 || size > max_request_packet_bytes ||
      length != decode_request_fixed_bytes + static_cast<std::size_t>(size))
    return false;
  out.header = read_header(data);
  out.size = size;
  out.packet = data + request_packet_at;
  return true;
}

bool parse_decoded_reply(const std::uint8_t* data, std::size_t length, decoded_reply_view& out) {
  if (length < reply_fixed_bytes || length > max_message_bytes || data[0] != decoded_reply_type) return false;
  const frame_header header = read_header(data + reply_header_at);
  const std::int32_t count = get_i32(data + reply_number_at);
  // This mirrors write_decoded_reply, so whatever one side writes the other accepts; a change to
  // the bounds belongs in both.
  const std::int64_t total = count < 0 ? 0 : reply_samples(count, header.params.channels);
  if (total < 0 || length != reply_fixed_bytes + 2 * static_cast<std::size_t>(total)) return false;
  out.header = header;
  out.failed = count < 0;
  out.count = count;
  out.pcm = out.failed ? nullptr : data + reply_payload_at;
  out.samples = static_cast<std::int32_t>(total);
  return true;
}

bool is_kill(const std::uint8_t* data, std::size_t length) { return length >= 1 && data[0] == kill_type; }

}  // namespace korvane
