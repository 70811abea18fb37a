// A shorter scheduler slice for korvane's threads and workers. The kernel's
// fair scheduler (EEVDF, Linux 6.12 on) takes the slice a task asks for
// (sched_attr's sched_runtime, 0.1 to 100 ms) as how soon its deadline
// falls: a task that asks for a short one is let in sooner when it wakes, at
// the same weight, so for the same share of the processors. A relay or a
// worker runs a fraction of a millisecond per message and sleeps again;
// among busy loops that run the system's slice (2.8 ms here) each of its
// wake-ups would otherwise wait for one of them to end its slice.
#pragma once

namespace korvane {

// Asks for a slice of microseconds (100 .. 100000) for the calling thread,
// at its policy and nice value as they are; the threads and processes it
// starts later inherit it. Result: false when the system refused (a kernel
// older than the request, a policy other than the normal or batch one: left
// as it is). A kernel before EEVDF takes the request and ignores it.
[[nodiscard]] bool ask_scheduler_slice(int microseconds);

}  // namespace korvane
