// Start-up, ready message, kill, bind failure, command line and foreign
// senders: the life of both codec workers, which they share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker_session.h"

using namespace korvane;

namespace {

// Each test loops over both kinds and takes its own offsets from the two port ranges, such as
// port_base + 20 and + 21 in one test and + 22 and + 23 in the next. The ranges of the two kinds
// do not overlap, so no two tests here meet on a port; a new test must pick offsets that are still
// unused.
struct worker_kind {
  const char* program;  // the binary
  const char* name;     // its name in messages
  std::uint8_t role;    // its ready message's role letter
  int port_base;        // this suite's ports for it: port_base .. port_base + 49
  int more_ports;       // and more_ports .. more_ports + 9
};

const worker_kind both_workers[] = {
    {MIRREL_BIN, "mirrel", 'D', 41000, 41500},
    {TESSICK_BIN, "tessick", 'E', 41050, 41510},
};

// A request the worker answers, for the coordinator's parameters.
bytes valid_request(const worker_kind& kind, std::int32_t frame_id) {
  // The role letter picks the request type, as a worker drops a request of the other type as
  // malformed.
  const frame_header header = coordinator_header(3, frame_id);
  if (kind.role == 'E') return encode_request(header, sample_frame(2880, 0));
  return decode_request(header, bytes{0xfc, 0xff, 0xfe});  // a small 20 ms stereo packet
}

// The header starts after the reply's first byte. The length is checked first, so an empty or
// short reply gives -1, an id no test expects, and is not read past its end.
std::int32_t reply_chunk_id(const bytes& reply) {
  return reply.size() >= reply_fixed_bytes ? read_header(reply.data() + 1).frame_id : -1;
}

// Sends frames 0 .. count - 1 one at a time; each must get its reply.
void expect_replies(worker_session& session, const worker_kind& kind, std::int32_t count) {
  // The next request goes out only after the reply to the last one was taken, so a missing or
  // wrong reply shows at its own frame.
  for (std::int32_t chunk = 0; chunk < count; ++chunk) {
    send_to_worker(session, valid_request(kind, chunk));
    EXPECT_EQ(reply_chunk_id(receive_message(session)), chunk);
  }
}

TEST(worker_lifecycle, ready_message_names_role_and_id_and_goes_to_the_coordinator_port) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    worker_session session(kind.program, kind.port_base, kind.port_base + 1, 3);
    const bytes ready = receive_message(session);
    // After the role letter comes the worker id, 3, as four bytes with the low byte first.
    const bytes expected{0x53, kind.role, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(ready, expected);
    const run_result& result = kill_worker(session);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
  }
}

TEST(worker_lifecycle, ready_message_and_replies_come_from_the_own_port_so_no_ephemeral_port_is_taken) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    const int own = kind.more_ports;
    worker_session session(kind.program, own, own + 1, 3);
    // -1 is no port, so the check below cannot pass unless receive_message fills in the sender.
    int sender_port = -1;
    const bytes ready = receive_message(session, sender_port);
    EXPECT_EQ(ready, (bytes{0x53, kind.role, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sender_port, own);
    for (std::int32_t chunk = 0; chunk < 2; ++chunk) {
      send_to_worker(session, valid_request(kind, chunk));
      EXPECT_EQ(reply_chunk_id(receive_message(session, sender_port)), chunk);
      // Checked for each reply as well as the ready message, since a worker could send the two
      // from different sockets.
      EXPECT_EQ(sender_port, own);
    }
    EXPECT_EQ(kill_worker(session).status, 0);
  }
}

// The coordinator may tell a worker to poll before it blocks; a worker that
// polls serves exactly as one that blocks, and a value out of range is told
// in one line and polls not at all.
TEST(worker_lifecycle, a_poll_value_changes_no_reply_and_a_bad_one_is_told) {
  // The first two values lie in the range 0 to 100000; 200000 is above it and 12ms has text after
  // its digits, so these two must be told.
  const struct {
    const char* value;
    bool told;
  } cases[] = {{"1000", false}, {"0", false}, {"200000", true}, {"12ms", true}};
  for (const worker_kind& kind : both_workers) {
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      SCOPED_TRACE(std::string(kind.name) + " " + cases[c].value);
      // Each case takes two ports after the pair of the test above: case 0 gets more_ports + 2 and
      // + 3, case 3 gets + 8 and + 9, the last of the ten.
      const int own = kind.more_ports + 2 + static_cast<int>(c) * 2;
      worker_session session(
          program_spec{kind.program, {}, "", "", {std::string("KORVANE_WORKER_POLL_US=") + cases[c].value}}, own,
          own + 1, 3);
      EXPECT_TRUE(receive_ready(session, kind.role, 3));
      // Runs for the refused values too: a bad value costs the worker its polling, not its
      // service.
      expect_replies(session, kind, 3);
      const run_result& result = kill_worker(session);
      EXPECT_EQ(result.status, 0);
      // Compared with the whole output, so the line must come exactly once and with nothing around
      // it.
      const std::string line = std::string(kind.name) + " (port " + std::to_string(own) +
                               "): KORVANE_WORKER_POLL_US=" + cases[c].value +
                               ": not a whole number of microseconds from 0 to 100000; not polling\n";
      EXPECT_EQ(result.out, cases[c].told ? line : "");
    }
  }
}

TEST(worker_lifecycle, ready_message_carries_the_highest_id) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    // 127 is the last id accepted; the command line test below shows 128 refused.
    worker_session session(kind.program, kind.port_base + 2, kind.port_base + 3, 127);
    EXPECT_TRUE(receive_ready(session, kind.role, 127));
    EXPECT_EQ(kill_worker(session).status, 0);
  }
}

TEST(worker_lifecycle, any_datagram_starting_with_k_ends_the_worker_with_status_0) {
  // Only the first byte is the same in all four, so neither the length nor what follows may
  // matter.
  const std::vector<std::pair<const char*, bytes>> kills = {
      {"one byte", bytes{'K'}},
      {"the kill message", bytes{'K', 0}},
      {"long", bytes(300, 'K')},
      {"longer than a message", bytes(13000, 'K')},
  };
  for (const worker_kind& kind : both_workers) {
    int port = kind.port_base + 10;
    for (const auto& [what, kill] : kills) {
      SCOPED_TRACE(std::string(kind.name) + ": " + what);
      worker_session session(kind.program, port, port + 1, 0);
      // The next case starts a new worker on the next pair, port_base + 10 to + 17 over the four
      // cases.
      port += 2;
      // The ready message shows that the worker is bound; a kill sent earlier could be lost and
      // the wait below would run out.
      ASSERT_TRUE(receive_ready(session, kind.role, 0));
      send_to_worker(session, kill);
      // Waits without kill_worker, which would send a kill of its own and hide that this datagram
      // had no effect.
      const run_result& result = wait_for(session.child, exit_timeout_ms);
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(nothing_queued(session));
    }
  }
}

TEST(worker_lifecycle, kill_after_requests_ends_the_worker_with_status_0) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    worker_session session(kind.program, kind.port_base + 20, kind.port_base + 21, 3);
    ASSERT_TRUE(receive_ready(session, kind.role, 3));
    // Two served requests mean that the codec exists by now, so this covers an end with a live
    // codec, unlike the kills right after start-up.
    expect_replies(session, kind, 2);
    const run_result& result = kill_worker(session);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
  }
}

TEST(worker_lifecycle, bind_failure_prints_the_port_and_ends_with_status_1_sending_nothing) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    const int taken = kind.port_base + 22;
    // Holds the worker's port until the end of the loop body, so the bind must fail for as long as
    // the worker lives. The coordinator's port is another one and stays free for the session to
    // listen on.
    fd_holder holder = bound_socket(taken);
    worker_session session(kind.program, taken, kind.port_base + 23, 3);
    const run_result& result = wait_for(session.child, exit_timeout_ms);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "bind failed (port " + std::to_string(taken) + ") - Address already in use\n");
    // A worker that announced itself before binding would have left a ready message here.
    EXPECT_TRUE(nothing_queued(session));
  }
}

TEST(worker_lifecycle, bad_command_line_gives_one_usage_line_and_binds_and_sends_nothing) {
  for (const worker_kind& kind : both_workers) {
    const int own = kind.port_base + 24;
    const int coordinator = kind.port_base + 25;
    const std::string o = std::to_string(own), c = std::to_string(coordinator);
    // The good line would be own port, coordinator port, worker id. Each entry breaks it in one
    // way: too few or too many arguments, a port outside 1 .. 65535, an id outside 0 .. 127, or
    // text that is not purely digits, such as a space, a sign or a trailing letter.
    const std::vector<std::vector<std::string>> command_lines = {
        {},
        {o},
        {o, c},
        {o, c, "3", "4"},
        {"0", c, "3"},
        {"65536", c, "3"},
        {"-1", c, "3"},
        {"4100x", c, "3"},
        {" 41024", c, "3"},
        {"", c, "3"},
        {o, "0", "3"},
        {o, "99999999999", "3"},
        {o, c, "128"},
        {o, c, "-1"},
        {o, c, "+3"},
        {o, c, "three"},
    };
    for (const auto& args : command_lines) {
      // The brackets keep an empty argument or a leading space visible in a failure's trace.
      std::string shown;
      for (const auto& a : args) shown += "[" + a + "]";
      SCOPED_TRACE(std::string(kind.name) + " " + shown);
      worker_session session(kind.program, args, coordinator);
      const run_result& result = wait_for(session.child, exit_timeout_ms);
      EXPECT_TRUE(result.exited);
      EXPECT_NE(result.status, 0);
      // rfind from position 0 can match only at the very start, so this tests the beginning of the
      // output.
      EXPECT_EQ(result.out.rfind(std::string("Usage: ") + kind.name + " ", 0), 0u) << result.out;
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
      EXPECT_TRUE(nothing_queued(session));
      fd_holder own_port_is_free = bound_socket(own);  // throws if the worker had kept it
    }
  }
}

TEST(worker_lifecycle, datagrams_from_other_hosts_or_ports_change_nothing) {
  for (const worker_kind& kind : both_workers) {
    SCOPED_TRACE(kind.name);
    worker_session session(kind.program, kind.port_base + 26, kind.port_base + 27, 3);
    // The worker must be bound before the foreign datagrams go out, or they would be lost unseen
    // and the test would prove nothing.
    ASSERT_TRUE(receive_ready(session, kind.role, 3));
    constexpr std::uint32_t other_host = 0x7f000002;  // 127.0.0.2
    // A request that would be served if it came from the coordinator, so the sender is the only
    // ground for ignoring it.
    send_datagram(session.worker_port, valid_request(kind, 1), other_host);
    send_datagram(session.worker_port, bytes{'K', 0}, other_host);
    send_datagram(session.worker_port, bytes{'x'}, other_host);
    // 127.0.0.1, but not the coordinator's port: another process on this host.
    send_datagram(session.worker_port, valid_request(kind, 1), loopback_address);
    send_datagram(session.worker_port, bytes{'K', 0}, loopback_address);
    // Frame 2, while the foreign requests carry frame 1: had one of them been served, its reply
    // would come first and show id 1.
    send_to_worker(session, valid_request(kind, 2));
    // The first reply answers the loopback request: nothing else was served.
    EXPECT_EQ(reply_chunk_id(receive_message(session)), 2);
    // Either foreign kill would have ended the worker by now, if obeyed.
    EXPECT_FALSE(has_ended(session.child));
    const run_result& result = kill_worker(session);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");  // not even a dropped-request line
  }
}

}  // namespace
