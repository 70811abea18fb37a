// How the coordinator tells its workers how many frames of their file they
// may have at once: in this variable of their environment, the depth W (1 ..
// max_window). With W above 1 a worker codes its frames strictly in frame_id
// order from frame 0, holds a request that comes up to W - 1 frames early
// until its turn, and keeps its last W replies for repeated requests. No
// variable, or 1: one frame at a time, coded as it comes.
#pragma once

namespace korvane {

constexpr const char* worker_window_variable = "KORVANE_WORKER_WINDOW";
constexpr int max_window = 16;

}  // namespace korvane
