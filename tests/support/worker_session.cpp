/*
 * Plays the coordinator against one real worker process. A session binds the coordinator's port
 * and starts the program; the helpers then send requests from that same socket and read the
 * replies off it. Requests are written and replies parsed with the protocol's own functions, and
 * trouble on the way shows as a test failure. Messages are taken one per call from a single queue,
 * so a test has to read each message before it looks for the next.
 */
#include "worker_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "sample_audio.h"

using namespace korvane;

parameter_list coordinator_params() { return parameter_list{2880, 48000, 2, 2049, 64000, 2880, 5760}; }

frame_header coordinator_header(std::int32_t file_id, std::int32_t frame_id) {
  frame_header header;
  header.params = coordinator_params();
  header.file_id = file_id;
  header.frame_id = frame_id;
  return header;
}

fd_holder bound_socket(int port, std::uint32_t address) {
  failure error;
  fd_holder socket = open_udp_socket(error);
  // Evaluation stops at the first step that fails, before a later call could touch error. It
  // throws because gtest's ASSERT macros cannot be used in a function that returns a value.
  if (!socket.valid() || !bind_udp(socket.fd, address, port, error) ||
      !set_receive_timeout(socket.fd, receive_timeout_ms, error))
    throw std::runtime_error("test socket on port " + std::to_string(port) + ": " + error.text);
  return socket;
}

namespace {

// Replaces any args the spec carried. The coordinator port lands as argument 2, where
// find_processes looks for it.
program_spec with_worker_args(program_spec spec, int worker_port, int coordinator_port, int worker_id) {
  spec.args = {std::to_string(worker_port), std::to_string(coordinator_port), std::to_string(worker_id)};
  return spec;
}

}  // namespace

worker_session::worker_session(const std::string& program, int worker_port_, int coordinator_port_, int worker_id)
    : worker_session(program_spec{program, {}, "", "", {}}, worker_port_, coordinator_port_, worker_id) {}

// Members are initialized in declaration order: dir exists before the child's output files go
// there, and the socket is bound before the program starts, so an early message waits in the
// queue. Destruction runs in reverse, so the child is gone before its directory is removed.
worker_session::worker_session(program_spec spec, int worker_port_, int coordinator_port_, int worker_id)
    : worker_port(worker_port_),
      coordinator_port(coordinator_port_),
      coordinator(bound_socket(coordinator_port_)),
      child(start_program(with_worker_args(std::move(spec), worker_port_, coordinator_port_, worker_id), dir,
                          "worker")) {}

// Passes args through unchanged. With worker_port 0 there is no port for send_to_worker to reach,
// so such a session is for watching what the program does by itself.
worker_session::worker_session(const std::string& program, const std::vector<std::string>& args, int coordinator_port_)
    : worker_port(0),
      coordinator_port(coordinator_port_),
      coordinator(bound_socket(coordinator_port_)),
      child(start_program(program_spec{program, args, "", "", {}}, dir, "worker")) {}

void send_datagram(int port, const bytes& data, std::uint32_t from) {
  failure error;
  fd_holder socket = open_udp_socket(error);
  ASSERT_TRUE(socket.valid()) << error.text;
  // Port 0 lets the kernel pick a free source port; the test chooses only the address.
  ASSERT_TRUE(bind_udp(socket.fd, from, 0, error)) << error.text;
  ASSERT_TRUE(send_to_loopback(socket.fd, port, data.data(), data.size(), error)) << error.text;
}

void send_to_worker(const worker_session& session, const bytes& data) {
  // From the coordinator's port, as the coordinator sends.
  failure error;
  ASSERT_TRUE(send_to_loopback(session.coordinator.fd, session.worker_port, data.data(), data.size(), error))
      << error.text;
}

bytes receive_message(worker_session& session) {
  int sender_port = -1;
  return receive_message(session, sender_port);
}

bytes receive_message(worker_session& session, int& sender_port) {
  sender_port = -1;
  // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  bytes buffer(65536);
  received_datagram datagram;
  failure error;
  if (!receive_datagram(session.coordinator.fd, buffer.data(), buffer.size(), datagram, error)) {
    ADD_FAILURE() << "no message from the worker: " << error.text;
    return {};
  }
  EXPECT_TRUE(is_loopback_sender(datagram.sender));
  sender_port = ntohs(datagram.sender.sin_port);
  buffer.resize(datagram.length);
  return buffer;
}

bool receive_ready(worker_session& session, std::uint8_t role, int worker_id) {
  std::uint8_t expected[ready_message_bytes];
  write_ready(expected, sizeof expected, role, worker_id);
  return receive_message(session) == bytes(expected, expected + sizeof expected);
}

bool nothing_queued(worker_session& session) {
  std::uint8_t buffer[16];
  received_datagram datagram;
  failure error;
  // Only an empty queue counts as nothing queued: a receive that fails with another code gives
  // false.
  return !receive_datagram_now(session.coordinator.fd, buffer, sizeof buffer, datagram, error) &&
         (error.code == EAGAIN || error.code == EWOULDBLOCK);
}

const run_result& kill_worker(worker_session& session) {
  // A failed ASSERT in send_to_worker leaves only that function, so the wait below runs either
  // way.
  send_to_worker(session, bytes{'K', 0});
  return wait_for(session.child, exit_timeout_ms);
}

void expect_each_dropped(worker_session& session, const std::vector<malformed_case>& cases,
                         const std::function<bytes(std::int32_t)>& valid_request, std::uint8_t reply_type) {
  std::int32_t chunk = 0;
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.what);
    send_to_worker(session, c.datagram);
    // The valid request acts as a fence: if the worker answered the malformed datagram sent just
    // before, that answer would be read in place of the expected reply, and the checks on type and
    // frame_id could catch it.
    send_to_worker(session, valid_request(chunk));
    const bytes reply = receive_message(session);
    // Strictly greater means at least one payload byte, and it also guards the reads of the type
    // byte and the header below.
    ASSERT_GT(reply.size(), static_cast<std::size_t>(reply_fixed_bytes));
    ASSERT_EQ(reply[0], reply_type);
    ASSERT_EQ(read_header(reply.data() + 1).frame_id, chunk);
    ++chunk;
  }
  // The output is read after the worker has ended, so the line count is final. It must match
  // exactly: a line printed for a valid request would fail the test too.
  const run_result& result = kill_worker(session);
  EXPECT_EQ(result.status, 0);
  // Each one is reported, none dropped in silence.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), static_cast<long>(cases.size())) << result.out;
}

template <>
encoded_reply_view parsed_reply<encoded_reply_view>(const bytes& reply) {
  encoded_reply_view view;
  EXPECT_TRUE(parse_encoded_reply(reply.data(), reply.size(), view)) << reply.size() << " bytes";
  return view;
}

template <>
decoded_reply_view parsed_reply<decoded_reply_view>(const bytes& reply) {
  decoded_reply_view view;
  EXPECT_TRUE(parse_decoded_reply(reply.data(), reply.size(), view)) << reply.size() << " bytes";
  return view;
}

bytes encode_request(const frame_header& header, const std::vector<std::int16_t>& samples) {
  bytes message(max_message_bytes);
  // The writer is handed no sample count, so samples must hold as many as the header calls for.
  const int length = write_encode_request(message.data(), message.size(), header, samples.data());
  EXPECT_GT(length, 0) << "encode request not writable";
  message.resize(static_cast<std::size_t>(length));
  return message;
}

bytes decode_request(const frame_header& header, const bytes& packet) {
  bytes message(max_message_bytes);
  const int length = write_decode_request(message.data(), message.size(), header, packet.data(),
                                          static_cast<std::int32_t>(packet.size()));
  EXPECT_GT(length, 0) << "decode request not writable";
  message.resize(static_cast<std::size_t>(length));
  return message;
}

std::vector<std::int16_t> sample_frame(int frame_size, int index) {
  const std::size_t frame_bytes = static_cast<std::size_t>(frame_size) * 2 * 2;
  // Builds the audio from its start through the wanted frame and keeps only the last part. With
  // frame_size 2880 a frame is 2880 * 2 * 2 = 11520 bytes, so index 2 makes 34560 bytes and reads
  // from byte 23040. The work grows with index.
  const bytes audio = make_sample_audio(frame_bytes * static_cast<std::size_t>(index + 1), 7);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frame_size) * 2);
  get_samples(audio.data() + frame_bytes * static_cast<std::size_t>(index), samples.size(), samples.data());
  return samples;
}
