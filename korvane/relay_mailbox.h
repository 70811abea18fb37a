// How other threads wake a relay thread between its datagrams. A relay waits
// on its socket and on its mailbox's eventfd together, so that a write to the
// eventfd wakes it at once: a loader that has loaded one of its files or read
// ahead, a writer that has made room, a stop of the run, or a thread that
// has failed one of its files (on the file's lane, file_lane.h). The relay
// reads the eventfd back to zero whenever it is woken, and then looks at its
// files' lanes for failures when it is told there are some.
#pragma once

#include <atomic>

#include "base/failure.h"
#include "base/fd_holder.h"

namespace korvane {

struct relay_mailbox {
  fd_holder wake;                         // nonblocking eventfd: any thread adds to it, the relay reads it back
  std::atomic<bool> has_failures{false};  // a lane of the relay's failed since it last looked: set with
                                          // release by whoever failed it, cleared by the relay as it looks;
                                          // a busy relay, never waiting, looks here between datagrams
  std::atomic<bool> woken{false};         // a wake-up came since the relay last looked (a file loaded,
                                          // read ahead or written behind): set by wake_relay, cleared by
                                          // the relay, which looks at its waiting files only then
};

// Makes the mailbox's eventfd. False, with error telling why, when the system
// refuses.
[[nodiscard]] bool open_mailbox(relay_mailbox& mailbox, failure& error);

// Wakes the relay: woken set, then one write to the eventfd, no lock.
void wake_relay(relay_mailbox& mailbox);

// The relay's side once woken: reads the eventfd back to zero. Result: true
// when a lane of the relay's failed since it last looked (has_failures,
// cleared with acquire).
[[nodiscard]] bool take_mail(relay_mailbox& mailbox);

}  // namespace korvane
