// Test-only disorder, preloaded (LD_PRELOAD) into korvane and its workers:
// real datagrams of the frame path go missing, come twice or come late,
// behind a later one, with no mock of the network. In a process named
// korvane, tessick or mirrel, of every N requests and replies it sends (N
// from DISORDER_EVERY_NTH; unset, empty or 0: nothing is touched) one is
// dropped, one is sent twice and one is held back and sent just after the
// next datagram the process sends, or after held_ms when none comes (a
// thread of the library's own sends it then). Ready and kill messages are neither
// touched nor counted. The count starts at an offset of the sending socket's
// port modulo N, so that each process disorders the same datagrams of its
// sequence on every run and the workers of a run not in lock-step.
//
// korvane sends with sendto and sendmsg, the workers with sendto: both are
// wrapped. korvane's relays are threads, so the state is under a lock.
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using sendto_function = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using sendmsg_function = ssize_t (*)(int, const msghdr*, int);

// How long a datagram is held back at most, when no later one overtakes it.
constexpr auto held_ms = std::chrono::milliseconds(2);

// What is done with one datagram.
enum class fate { pass, drop, twice, hold };

// The library's whole state in the process it is preloaded into.
struct disorder_state {
  std::mutex lock;                          // guards everything below
  bool set_up = false;                      // the fields below have been filled
  bool active = false;                      // the process is one of the three and N > 0
  long every_nth = 0;                       // N
  bool offset_known = false;                // offset has been taken from the first datagram's socket
  long offset = 0;                          // own port modulo N
  long counted = 0;                         // datagrams counted so far
  sendto_function real_sendto = nullptr;    // the next sendto after this library's
  sendmsg_function real_sendmsg = nullptr;  // the next sendmsg after this library's
  bool held = false;                        // a datagram waits to go after the next one
  int held_fd = -1;                         // the socket it goes out of
  sockaddr_in held_to{};                    // where it goes
  std::vector<unsigned char> held_bytes;    // the datagram
  std::condition_variable held_wake;        // wakes the sender thread when a datagram is held
  bool sender_started = false;              // the sender thread runs (detached; it lives as long as the process)
};

// Never destroyed: the sender thread may still wait on its lock when the
// process exits, and a condition variable destroyed under a waiter hangs.
alignas(disorder_state) unsigned char state_storage[sizeof(disorder_state)];
disorder_state& state = *::new (state_storage) disorder_state;

// N from the environment; a value that is not a whole number from 0 on is
// reported on standard error and touches nothing.
long every_nth_from_environment() {
  const char* text = std::getenv("DISORDER_EVERY_NTH");
  if (!text || !*text) return 0;
  const char* end = text + std::strlen(text);
  long value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < 0) {
    std::fprintf(stderr, "disorder_datagrams: DISORDER_EVERY_NTH=%s: not a whole number from 0 on\n", text);
    return 0;
  }
  return value;
}

// Under the lock.
void set_up() {
  state.set_up = true;
  state.real_sendto = reinterpret_cast<sendto_function>(dlsym(RTLD_NEXT, "sendto"));
  state.real_sendmsg = reinterpret_cast<sendmsg_function>(dlsym(RTLD_NEXT, "sendmsg"));
  if (!state.real_sendto || !state.real_sendmsg) std::fprintf(stderr, "disorder_datagrams: %s\n", dlerror());
  const char* name = program_invocation_short_name;
  const bool ours =
      std::strcmp(name, "korvane") == 0 || std::strcmp(name, "tessick") == 0 || std::strcmp(name, "mirrel") == 0;
  state.every_nth = ours ? every_nth_from_environment() : 0;
  state.active = state.every_nth >= 3;
}

long own_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
  return ntohs(address.sin_port);
}

// A request or a reply: not a ready message ('S', 6 bytes) nor a kill message ('K').
bool on_the_frame_path(unsigned char first, size_t length) { return length > 6 && first != 'K' && first != 'S'; }

// Under the lock: the fate of a datagram of fd's whose first byte is first.
fate fate_of(int fd, unsigned char first, size_t length) {
  if (!state.active || !on_the_frame_path(first, length)) return fate::pass;
  if (!state.offset_known) {
    state.offset = own_port(fd) % state.every_nth;
    state.offset_known = true;
  }
  const long n = (++state.counted + state.offset) % state.every_nth;
  if (n == 0) return fate::drop;
  if (n == state.every_nth / 3) return fate::twice;
  if (n == 2 * state.every_nth / 3) return fate::hold;
  return fate::pass;
}

// Under the lock: the held datagram goes out, if one waits.
void send_held() {
  if (!state.held) return;
  state.held = false;
  state.real_sendto(state.held_fd, state.held_bytes.data(), state.held_bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&state.held_to), sizeof state.held_to);
}

// The sender thread: sends a held datagram that no later one has overtaken
// within held_ms.
void send_late() {
  std::unique_lock<std::mutex> guard(state.lock);
  for (;;) {
    state.held_wake.wait(guard, [] { return state.held; });
    const std::vector<unsigned char> waiting = state.held_bytes;
    state.held_wake.wait_for(guard, held_ms, [&] { return !state.held || state.held_bytes != waiting; });
    if (state.held && state.held_bytes == waiting) send_held();
  }
}

// Under the lock: keeps length bytes at data for fd to to, to go after the next one.
void hold(int fd, const sockaddr* to, socklen_t to_length, const unsigned char* data, size_t length) {
  send_held();
  if (!state.sender_started) {
    state.sender_started = true;
    std::thread(send_late).detach();
  }
  state.held = true;
  state.held_fd = fd;
  std::memset(&state.held_to, 0, sizeof state.held_to);
  if (to) std::memcpy(&state.held_to, to, std::min<size_t>(to_length, sizeof state.held_to));
  state.held_bytes.assign(data, data + length);
  state.held_wake.notify_one();
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t to_length) {
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.set_up) set_up();
  if (!state.real_sendto) {
    errno = ENOSYS;
    return -1;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (length > 0 && to ? fate_of(fd, bytes[0], length) : fate::pass) {
    case fate::drop:
      return static_cast<ssize_t>(length);
    case fate::hold:
      hold(fd, to, to_length, bytes, length);
      return static_cast<ssize_t>(length);
    case fate::twice:
      state.real_sendto(fd, data, length, flags, to, to_length);
      break;
    case fate::pass:
      break;
  }
  const ssize_t sent = state.real_sendto(fd, data, length, flags, to, to_length);
  send_held();
  return sent;
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.set_up) set_up();
  if (!state.real_sendmsg) {
    errno = ENOSYS;
    return -1;
  }
  std::vector<unsigned char> bytes;
  for (size_t n = 0; n < message->msg_iovlen; ++n) {
    const auto* base = static_cast<const unsigned char*>(message->msg_iov[n].iov_base);
    bytes.insert(bytes.end(), base, base + message->msg_iov[n].iov_len);
  }
  const auto* to = static_cast<const sockaddr*>(message->msg_name);
  switch (!bytes.empty() && to ? fate_of(fd, bytes[0], bytes.size()) : fate::pass) {
    case fate::drop:
      return static_cast<ssize_t>(bytes.size());
    case fate::hold:
      hold(fd, to, message->msg_namelen, bytes.data(), bytes.size());
      return static_cast<ssize_t>(bytes.size());
    case fate::twice:
      state.real_sendmsg(fd, message, flags);
      break;
    case fate::pass:
      break;
  }
  const ssize_t sent = state.real_sendmsg(fd, message, flags);
  send_held();
  return sent;
}
