// Waking a relay: its mailbox (an eventfd and the files it is asked to fail)
// and the receive that waits on its socket and the eventfd together. Real
// sockets on ports 41700-41709 of 127.0.0.1, no coordinator.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "relay.h"
#include "relay_mailbox.h"
#include "wire/udp.h"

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

// Lanes failed from many threads at once: each fails once, its first line
// alone is told, and the relay is told there are failures to look at.
TEST(file_lane, failures_from_many_threads_are_set_once_and_told_once) {
  run_shared shared;
  failure error;
  ASSERT_TRUE(prepare_shared(shared, 1, error)) << error.text;
  file_lanes lanes;
  make_lanes(lanes, 4);
  for (int i = 0; i < lanes.count; ++i) lane_of(lanes, i).relay = &mailbox_of(shared, i);
  relay_mailbox& mailbox = shared.mailboxes[0];
  EXPECT_FALSE(readable(mailbox.wake.fd));
  std::vector<std::thread> failers;
  std::atomic<int> firsts{0};
  for (int t = 0; t < 4; ++t)
    failers.emplace_back([&, t] {
      for (int n = 0; n < 50; ++n)
        if (fail_lane(lane_of(lanes, n % 4), shared, std::to_string(n % 4) + " by " + std::to_string(t))) ++firsts;
    });
  for (std::thread& t : failers) t.join();
  EXPECT_EQ(firsts.load(), 4);
  EXPECT_EQ(shared.messages.size(), 4u);
  for (int i = 0; i < lanes.count; ++i) {
    EXPECT_TRUE(lane_of(lanes, i).failed.load()) << i;
    const std::string& reason = lane_of(lanes, i).file.reason;
    EXPECT_EQ(reason.compare(0, 5, std::to_string(i) + " by "), 0) << reason;
    EXPECT_EQ(std::count(shared.messages.begin(), shared.messages.end(), reason + "\n"), 1) << i;
  }
  EXPECT_TRUE(readable(mailbox.wake.fd));
  EXPECT_TRUE(take_mail(mailbox)) << "the relay is told to look";
  EXPECT_FALSE(readable(mailbox.wake.fd)) << "taking the mail reads the wake-up back";
  EXPECT_FALSE(take_mail(mailbox));
  // A wake-up alone brings no failure.
  wake_relay(mailbox);
  EXPECT_TRUE(readable(mailbox.wake.fd));
  EXPECT_FALSE(take_mail(mailbox));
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
    poll_budget poll{poll_seconds, 0};
    received_datagram datagram;
    bool woken = true;
    // Nothing at all: the wait runs out, not woken.
    EXPECT_FALSE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll, 20, datagram,
                                          woken, error));
    EXPECT_EQ(error.code, EAGAIN);
    EXPECT_FALSE(woken);
    // Woken from another thread while it waits (far longer than the test takes).
    std::thread waker([&mailbox] { wake_relay(mailbox); });
    EXPECT_FALSE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll, 10000, datagram,
                                          woken, error));
    waker.join();
    EXPECT_EQ(error.code, EAGAIN);
    EXPECT_TRUE(woken);
    EXPECT_TRUE(readable(mailbox.wake.fd)) << "the wake-up is left for the relay to read";
    // A datagram queued beside the wake-up is taken first.
    ASSERT_TRUE(send_to_loopback(sock.fd, 41700, message.data(), message.size(), error)) << error.text;
    ASSERT_TRUE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll, 10000, datagram,
                                         woken, error))
        << error.text;
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + datagram.length), message);
    (void)take_mail(mailbox);
    // And one that comes while it waits.
    std::thread sender([&message] {
      failure e;
      fd_holder from = socket_at(41701);
      EXPECT_TRUE(send_to_loopback(from.fd, 41700, message.data(), message.size(), e)) << e.text;
    });
    ASSERT_TRUE(receive_datagram_or_wake(sock.fd, mailbox.wake.fd, buffer.data(), buffer.size(), poll, 10000, datagram,
                                         woken, error))
        << error.text;
    sender.join();
    EXPECT_FALSE(woken);
    EXPECT_EQ(datagram.length, message.size());
  }
}

// A relay thread's state over the lanes of files ("fI.raw"), relays relay
// threads in all, the relay index's; no socket. loaded: every lane is loaded.
struct relay_over_lanes {
  run_shared shared;
  file_lanes lanes;
  relay_context context;
  relay_thread_state relay;
  relay_over_lanes(int files, int relays, int index, bool loaded) {
    failure error;
    EXPECT_TRUE(prepare_shared(shared, relays, error)) << error.text;
    make_lanes(lanes, files);
    for (int i = 0; i < files; ++i) {
      lane_of(lanes, i).file.name = "f" + std::to_string(i) + ".raw";
      lane_of(lanes, i).relay = &mailbox_of(shared, i);
      lane_of(lanes, i).loaded.store(loaded);
    }
    context.num_files = files;
    context.relays = relays;
    context.lanes = &lanes;
    context.shared = &shared;
    prepare_relay(relay, index, -1, context, 1);
  }
};

// A loader or a writer fails a lane, loaded by then: the relay, once woken,
// ends the file without another word, and only a file of its own that is
// still running or waiting.
TEST(relay_mailbox, a_relay_ends_the_files_whose_lanes_failed_and_only_those_still_open) {
  relay_over_lanes run(6, 2, 1, true);  // files 1, 3 and 5
  run_shared& shared = run.shared;
  file_lanes& lanes = run.lanes;
  const relay_context& context = run.context;
  relay_thread_state& relay = run.relay;
  file_of(relay, context, 3).stage = file_stage::finished;
  --relay.unfinished;
  EXPECT_TRUE(fail_lane(lane_of(lanes, 1), shared, "cannot write output f1.out: No space left on device"));
  EXPECT_TRUE(fail_lane(lane_of(lanes, 3), shared, "too late: it is written"));
  EXPECT_TRUE(fail_lane(lane_of(lanes, 5), shared, std::string()));  // told otherwise: no line
  EXPECT_FALSE(fail_lane(lane_of(lanes, 1), shared, "failed twice"));
  EXPECT_TRUE(readable(shared.mailboxes[1].wake.fd));
  EXPECT_FALSE(readable(shared.mailboxes[0].wake.fd)) << "the other relay is not woken";
  handle_mail(relay, context);
  EXPECT_EQ(file_of(relay, context, 1).stage, file_stage::failed);
  EXPECT_EQ(file_of(relay, context, 3).stage, file_stage::finished);
  EXPECT_EQ(file_of(relay, context, 5).stage, file_stage::failed);
  EXPECT_EQ(relay.unfinished, 0);
  EXPECT_EQ(shared.failed_files.load(), 2);
  EXPECT_EQ(shared.messages, (std::vector<std::string>{"cannot write output f1.out: No space left on device\n",
                                                       "too late: it is written\n"}));
  for (const int i : {1, 5}) {
    EXPECT_TRUE(lane_of(lanes, i).file.figures.failed) << i;
    EXPECT_TRUE(is_finished(lane_of(lanes, i).file.figures)) << i << ": the display shows its end";
  }
  EXPECT_FALSE(lane_of(lanes, 3).file.figures.failed);
  EXPECT_FALSE(readable(shared.mailboxes[1].wake.fd));
}

// A lane that fails while its loader still opens it (its output cannot be
// made, its input not decoded) is its loader's until it is loaded: the mail
// leaves the file waiting, and nothing of the lane is touched; the file is
// ended at its start, once loaded.
TEST(relay_mailbox, a_lane_failed_before_it_is_loaded_is_left_to_its_start) {
  relay_over_lanes run(2, 1, 0, false);
  lane_of(run.lanes, 1).loaded.store(true);
  EXPECT_TRUE(fail_lane(lane_of(run.lanes, 0), run.shared, "cannot write output f0.out: Permission denied"));
  EXPECT_TRUE(fail_lane(lane_of(run.lanes, 1), run.shared, "cannot write output f1.out: Permission denied"));
  handle_mail(run.relay, run.context);
  EXPECT_EQ(file_of(run.relay, run.context, 0).stage, file_stage::waiting) << "ended while its loader held it";
  EXPECT_FALSE(is_finished(lane_of(run.lanes, 0).file.figures));
  EXPECT_EQ(file_of(run.relay, run.context, 1).stage, file_stage::failed);
  EXPECT_EQ(run.relay.unfinished, 1);
  EXPECT_EQ(run.shared.failed_files.load(), 1);
}

}  // namespace
