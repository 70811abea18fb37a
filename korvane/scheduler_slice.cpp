#include "scheduler_slice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvane {

namespace {

// sched_setattr's argument, its first version (48 bytes), field by field as
// the kernel lays it out: the system's headers for it clash with sched.h.
struct sched_attributes {
  std::uint32_t size;            // of this record
  std::uint32_t sched_policy;    // SCHED_OTHER, SCHED_BATCH, ...
  std::uint64_t sched_flags;     // none here
  std::int32_t sched_nice;       // the normal and batch policies' nice value
  std::uint32_t sched_priority;  // real-time policies only
  std::uint64_t sched_runtime;   // nanoseconds: for the fair policies, the slice asked for
  std::uint64_t sched_deadline;  // deadline policy only
  std::uint64_t sched_period;    // deadline policy only
};
static_assert(sizeof(sched_attributes) == 48, "sched_attr's first version");

}  // namespace

bool ask_scheduler_slice(int microseconds) {
  const int policy = sched_getscheduler(0);
  if (policy != SCHED_OTHER && policy != SCHED_BATCH) return false;
  errno = 0;
  const int nice_value = getpriority(PRIO_PROCESS, 0);
  if (nice_value == -1 && errno != 0) return false;
  sched_attributes attributes{};
  attributes.size = sizeof attributes;
  attributes.sched_policy = static_cast<std::uint32_t>(policy);
  attributes.sched_nice = nice_value;
  attributes.sched_runtime = static_cast<std::uint64_t>(microseconds) * 1000;
  return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

}  // namespace korvane
