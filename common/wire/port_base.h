// Where a run's ports lie: the coordinator's on its base B, file i's encoder
// worker's on B + 10000 + i and its decoder worker's on B + 20000 + i
// (korvane's port plan, worker_link.h). The command line gives B
// (--port-base); every port of a run of 128 files is then one, and none
// is privileged.
#pragma once

namespace korvane {

constexpr int default_port_base = 40000;  // 40000, 50000 + i, 60000 + i
constexpr int min_port_base = 1024;       // no privileged port
constexpr int max_port_base = 45408;      // the last decoder port, B + 20127, stays a port

}  // namespace korvane
