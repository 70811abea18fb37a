// Test support: what libopus itself gives, to hold the workers' replies against.
#pragma once

#include <vector>

#include "worker_session.h"

using namespace korvane;

// Packets of frames 0 .. frames-1 of sample_frame audio from one libopus
// encoder set up as the baseline sets its own (48000 Hz, two channels, the
// general-audio mode, defaults but for the 64000 bit/s bitrate); limit bytes
// per packet. Each packet leans on the frames before it.
std::vector<bytes> reference_packets(int frame_size, int frames, int limit);
