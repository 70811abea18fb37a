// Test support: a decoder worker that misbehaves on purpose, for the
// coordinator's tests. Started as "mirrel" with the usual three arguments
// (own port, coordinator port, worker id), it announces itself and decodes
// like the real one, except that
//   worker 1 answers its file's frame 1 with a failure reply (count -4),
//   worker 2 answers frame 0 with 960 samples per channel instead of 2880,
//   worker 3 sends one datagram of an unknown type after its ready message;
// and, with FAULTY_MIRREL_TALK_AT=N in its environment, every worker prints
// the line "faulty mirrel ID: talking at frame N" on its standard output, once,
// as it answers its frame N (a worker that talks mid-run).
// It ends on the kill message.
#include <opus/opus.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec_holders.h"
#include "wire/protocol.h"
#include "wire/udp.h"

using namespace korvane;

namespace {

bool parse(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && p == end;
}

}  // namespace

int main(int argc, char** argv) {
  int own_port = 0, coordinator_port = 0, id = 0;
  if (argc != 4 || !parse(argv[1], own_port) || !parse(argv[2], coordinator_port) || !parse(argv[3], id)) return 2;
  failure error;
  fd_holder sock = open_udp_socket(error);
  if (!sock.valid() || !bind_loopback(sock.fd, own_port, error)) {
    std::printf("faulty mirrel: %s\n", error.text.c_str());
    return 1;
  }
  std::uint8_t message[max_message_bytes];
  // What is lost of these the coordinator's tests see as a worker that is silent.
  (void)send_to_loopback(sock.fd, coordinator_port, message,
                         static_cast<std::size_t>(write_ready(message, sizeof message, decoder_role, id)), error);
  if (id == 3) {
    const std::uint8_t unknown[4] = {'Z', 1, 2, 3};
    (void)send_to_loopback(sock.fd, coordinator_port, unknown, sizeof unknown, error);
  }
  int talk_at = -1;
  if (const char* talk = std::getenv("FAULTY_MIRREL_TALK_AT"); talk && !parse(talk, talk_at)) talk_at = -1;
  int err = 0;
  opus_decoder_holder decoder(opus_decoder_create(48000, 2, &err));
  std::vector<std::int16_t> pcm(5760);
  std::vector<std::uint8_t> in(max_message_bytes);
  for (;;) {
    received_datagram datagram;
    if (!receive_datagram(sock.fd, in.data(), in.size(), datagram, error)) return 1;
    if (is_kill(in.data(), datagram.length)) return 0;
    decode_request_view request;
    if (!parse_decode_request(in.data(), datagram.length, request)) continue;
    int count = opus_decode(decoder.get(), request.packet, request.size, pcm.data(), 2880, 0);
    if (id == 1 && request.header.frame_id == 1) count = OPUS_INVALID_PACKET;
    if (id == 2 && request.header.frame_id == 0) count = 960;
    const int length = write_decoded_reply(message, sizeof message, request.header, pcm.data(), count);
    (void)send_to_loopback(sock.fd, coordinator_port, message, static_cast<std::size_t>(length), error);
    if (talk_at >= 0 && static_cast<int>(request.header.frame_id) == talk_at) {
      std::printf("faulty mirrel %d: talking at frame %d\n", id, talk_at);
      std::fflush(stdout);
      talk_at = -1;
    }
  }
}
