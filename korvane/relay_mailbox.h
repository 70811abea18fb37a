// What other threads hand a relay thread between its datagrams. A relay waits
// on its socket and on its mailbox's eventfd together, so that a write to the
// eventfd wakes it at once: a loader that has loaded one of its files, a stop
// of the run, or a thread that asks it to fail one of its files (a loader or
// a writer that cannot go on with it). The relay reads the eventfd back to
// zero and takes the failures asked for whenever it is woken.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "udp.h"

namespace korvane {

// A file a relay is asked to fail.
struct file_failure {
  int file = 0;        // its index, one of the relay's files
  bool told = false;   // its line is posted already: the relay fails it without a word
  std::string why;     // unless told: the reason for the relay's line, "file I (NAME): why"
};

struct relay_mailbox {
  fd_holder wake;                      // nonblocking eventfd: any thread adds to it, the relay reads it back
  std::mutex lock;                     // guards failures; no system call under it
  std::vector<file_failure> failures;  // asked for since the relay last looked: any thread adds, the relay takes
  std::atomic<bool> has_failures{false};  // failures is not empty: set with them, cleared as the relay takes
                                          // them; a busy relay, never waiting, looks here between datagrams
  std::atomic<bool> woken{false};         // a wake-up came since the relay last looked (a file loaded,
                                          // read ahead or written behind): set by wake_relay, cleared by
                                          // the relay, which looks at its waiting files only then
};

// Makes the mailbox's eventfd. False, with error telling why, when the system
// refuses.
[[nodiscard]] bool open_mailbox(relay_mailbox& mailbox, failure& error);

// Wakes the relay: woken set, then one write to the eventfd, no lock.
void wake_relay(relay_mailbox& mailbox);

// Asks the relay to fail file (one of its own), and wakes it: told as for
// file_failure, why the reason of the relay's line otherwise. A file that is
// finished or failed by then stays as it is.
void ask_to_fail(relay_mailbox& mailbox, int file, bool told, const std::string& why);

// The relay's side once woken: reads the eventfd back to zero, then moves the
// failures asked for, in the order asked, into taken (emptied first).
void take_mail(relay_mailbox& mailbox, std::vector<file_failure>& taken);

}  // namespace korvane
