// How the progress of a run is shown: chosen on the command line
// (--progress), drawn by the display (progress.h).
#pragma once

namespace korvane {

enum class progress_mode {
  live,   // the live display: blocks drawn over each other (to files and pipes the plain format's bytes)
  lines,  // each file's line once as it ends, then the last block, as a dumb terminal gets them
  json    // one JSON object a line on standard error, every 0.5 s and at the end (progress.h)
};

}  // namespace korvane
