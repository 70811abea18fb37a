// Waking a relay: its mailbox (an eventfd and the files it is asked to fail)
// and the receive that waits on its socket and the eventfd together. Real
// sockets on ports 41700-41709 of 127.0.0.1, no coordinator.
#include "relay_mailbox.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "relay.h"
#include "udp.h"

using namespace korvane;

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

fd_holder socket_at(int port) {
  failure error;
  fd_holder s = open_udp_socket(error);
  EXPECT_TRUE(s.valid()) << error.text;
  EXPECT_TRUE(bind_loopback(s.fd, port, error)) << error.text;
  return s;
}

TEST(relay_mailbox, failures_asked_from_many_threads_are_all_taken_in_each_threads_order) {
  relay_mailbox mailbox;
  failure error;
  ASSERT_TRUE(open_mailbox(mailbox, error)) << error.text;
  EXPECT_FALSE(readable(mailbox.wake.fd));
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t)
    askers.emplace_back([&mailbox, t] {
      for (int n = 0; n < 50; ++n) ask_to_fail(mailbox, t, false, std::to_string(n));
    });
  for (std::thread& t : askers) t.join();
  EXPECT_TRUE(readable(mailbox.wake.fd));
  EXPECT_TRUE(mailbox.has_failures.load());
  std::vector<file_failure> taken;
  take_mail(mailbox, taken);
  ASSERT_EQ(taken.size(), 200u);
  std::vector<int> next(4, 0);
  for (const file_failure& f : taken) EXPECT_EQ(f.why, std::to_string(next[f.file]++)) << "file " << f.file;
  EXPECT_FALSE(readable(mailbox.wake.fd)) << "taking the mail reads the wake-up back";
  EXPECT_FALSE(mailbox.has_failures.load());
  take_mail(mailbox, taken);
  EXPECT_TRUE(taken.empty());
  // A wake-up alone brings no failure.
  wake_relay(mailbox);
  EXPECT_TRUE(readable(mailbox.wake.fd));
  take_mail(mailbox, taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_FALSE(readable(mailbox.wake.fd));
}

TEST(receive_datagram_or_wake, a_wake_up_ends_the_wait_and_a_queued_datagram_still_comes_first) {
  relay_mailbox mailbox;
  failure error;
  ASSERT_TRUE(open_mailbox(mailbox, error)) << error.text;
  fd_holder sock = socket_at(41700);
  std::vector<std::uint8_t> buffer(64);
  const std::vector<std::uint8_t> message = {7, 8, 9};
  for (const double poll_seconds : {0.0, 0.002}) {
    SCOPED_TRACE(poll_seconds);
    received_datagram datagram;
    bool woken = true;
    // Nothing at all: the wait runs out, not woken.
    EXPECT_FALSE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll_seconds, 20,
                                          datagram, woken, error));
    EXPECT_EQ(error.code, EAGAIN);
    EXPECT_FALSE(woken);
    // Woken from another thread while it waits (far longer than the test takes).
    std::thread waker([&mailbox] { wake_relay(mailbox); });
    EXPECT_FALSE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll_seconds,
                                          10000, datagram, woken, error));
    waker.join();
    EXPECT_EQ(error.code, EAGAIN);
    EXPECT_TRUE(woken);
    EXPECT_TRUE(readable(mailbox.wake.fd)) << "the wake-up is left for the relay to read";
    // A datagram queued beside the wake-up is taken first.
    ASSERT_TRUE(send_to_loopback(sock.fd, 41700, message.data(), message.size(), error)) << error.text;
    ASSERT_TRUE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll_seconds,
                                         10000, datagram, woken, error))
        << error.text;
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + datagram.length), message);
    std::vector<file_failure> taken;
    take_mail(mailbox, taken);
    // And one that comes while it waits.
    std::thread sender([&message] {
      failure e;
      fd_holder from = socket_at(41701);
      send_to_loopback(from.fd, 41700, message.data(), message.size(), e);
    });
    ASSERT_TRUE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll_seconds,
                                         10000, datagram, woken, error))
        << error.text;
    sender.join();
    EXPECT_FALSE(woken);
    EXPECT_EQ(datagram.length, message.size());
  }
}

// A loader or a writer asks a relay to fail one of its files: the relay,
// once woken, fails it as it fails a file itself, and only a file of its own
// that is still running or waiting.
TEST(relay_mailbox, a_relay_fails_the_files_it_is_asked_to_and_only_those_still_open) {
  constexpr int files = 6, relays = 2;
  run_shared shared;
  failure error;
  ASSERT_TRUE(prepare_shared(shared, files, relays, error)) << error.text;
  file_table table = make_file_table(files);
  for (int i = 0; i < files; ++i) table.names[i] = "f" + std::to_string(i) + ".raw";
  const std::vector<std::string> refused(files);
  relay_context context;
  context.params = codec_settings;
  context.num_files = files;
  context.relays = relays;
  context.table = &table;
  context.shared = &shared;
  context.refused = &refused;
  relay_thread_state relay;
  prepare_relay(relay, 1, -1, context, 1);  // files 1, 3 and 5
  file_of(relay, context, 3).stage = file_stage::finished;
  --relay.unfinished;
  ask_relay_to_fail(shared, 1, "the output could not be written");
  ask_relay_to_fail(shared, 3, "too late: it is written");
  ask_relay_to_fail_told(shared, 5);
  ask_relay_to_fail(shared, 1, "asked twice");
  EXPECT_TRUE(readable(shared.mailboxes[1].wake.fd));
  EXPECT_FALSE(readable(shared.mailboxes[0].wake.fd)) << "the other relay is not woken";
  handle_mail(relay, context);
  EXPECT_EQ(file_of(relay, context, 1).stage, file_stage::failed);
  EXPECT_EQ(file_of(relay, context, 3).stage, file_stage::finished);
  EXPECT_EQ(file_of(relay, context, 5).stage, file_stage::failed);
  EXPECT_EQ(relay.unfinished, 0);
  EXPECT_EQ(shared.failed_files.load(), 2);
  EXPECT_EQ(shared.messages, std::vector<std::string>{"file 1 (f1.raw): the output could not be written\n"});
  for (const int i : {1, 5}) {
    EXPECT_TRUE(shared.figures[i].failed) << i;
    EXPECT_TRUE(is_finished(shared.figures[i])) << i << ": the display shows its end";
  }
  EXPECT_FALSE(shared.figures[3].failed);
  EXPECT_FALSE(readable(shared.mailboxes[1].wake.fd));
}

}  // namespace
