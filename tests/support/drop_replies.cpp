// Test-only loss injection, preloaded (LD_PRELOAD) into the codec workers:
// real datagrams go missing, as a full receive buffer loses them, with no mock
// of the network. In a process named tessick or mirrel it drops every Nth
// outgoing reply (a datagram whose byte 0 is 'E' or 'D'), N from the
// environment variable DROP_EVERY_NTH_REPLY (unset, empty or 0: nothing is
// dropped), and tells the caller that it was sent. Ready messages are neither
// dropped nor counted. The count starts at an offset of the process's own port
// (the socket's bound port) modulo N, so that each worker drops the same
// replies on every run but the workers of one run do not drop in lock-step.
//
// The workers send with sendto alone, so only sendto is wrapped.
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using sendto_function = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);

// The library's whole state in the process it is preloaded into; the workers
// are single-threaded, so plain fields do.
struct drop_state {
  bool set_up = false;                    // the fields below have been filled
  bool in_worker = false;                 // the process is tessick or mirrel
  long every_nth = 0;                     // N; 0 drops nothing
  bool offset_known = false;              // offset has been taken from the first reply's socket
  long offset = 0;                        // own port modulo N
  long replies = 0;                       // replies offered so far, dropped ones included
  sendto_function real_sendto = nullptr;  // the next sendto after this library's
};

drop_state state;

// N from the environment; a value that is not a whole number from 0 on is
// reported on standard error and drops nothing.
long every_nth_from_environment() {
  const char* text = std::getenv("DROP_EVERY_NTH_REPLY");
  if (!text || !*text) return 0;
  const char* end = text + std::strlen(text);
  long value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < 0) {
    std::fprintf(stderr, "drop_replies: DROP_EVERY_NTH_REPLY=%s: not a whole number from 0 on; nothing is dropped\n",
                 text);
    return 0;
  }
  return value;
}

void set_up() {
  state.set_up = true;
  state.real_sendto = reinterpret_cast<sendto_function>(dlsym(RTLD_NEXT, "sendto"));
  if (!state.real_sendto) std::fprintf(stderr, "drop_replies: sendto: %s\n", dlerror());
  const char* name = program_invocation_short_name;
  state.in_worker = std::strcmp(name, "tessick") == 0 || std::strcmp(name, "mirrel") == 0;
  if (state.in_worker) state.every_nth = every_nth_from_environment();
}

// The port fd is bound to, 0 when it cannot be told.
long own_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
  return ntohs(address.sin_port);
}

bool is_reply(const void* data, size_t length) {
  if (length < 1) return false;
  const unsigned char type = *static_cast<const unsigned char*>(data);
  return type == 'E' || type == 'D';
}

// Counts a reply of fd's; true when it is one to drop.
bool drops_this_reply(int fd) {
  if (!state.offset_known) {
    state.offset = own_port(fd) % state.every_nth;
    state.offset_known = true;
  }
  ++state.replies;
  return (state.replies + state.offset) % state.every_nth == 0;
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t to_length) {
  if (!state.set_up) set_up();
  if (!state.real_sendto) {
    errno = ENOSYS;
    return -1;
  }
  if (state.in_worker && state.every_nth > 0 && is_reply(data, length) && drops_this_reply(fd))
    return static_cast<ssize_t>(length);
  return state.real_sendto(fd, data, length, flags, to, to_length);
}
