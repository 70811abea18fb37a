// How the coordinator tells its workers to poll: in this variable of their
// environment, the microseconds (0 .. max_poll_us) that a worker asks for its
// next request without blocking, yielding the processor between tries, before
// it sleeps. The coordinator sets it when each file's workers have a
// processor of their own, so that neither waits to be woken for every frame;
// 0 or no variable: the worker blocks at once. A worker whose yields keep
// handing its processor to other work for long polls no more (udp.h's
// poll_budget).
#pragma once

namespace korvane {

constexpr const char* worker_poll_variable = "KORVANE_WORKER_POLL_US";
constexpr int max_poll_us = 100000;

}  // namespace korvane
