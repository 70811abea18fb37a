/*
 * Field-by-field equality of figures, by which update_line skips formatting an unchanged line.
 */
#include "terminal/file_figures.h"

namespace korvane {

bool operator==(const file_figures& a, const file_figures& b) {
  // A drawn field left out here could leave its line stale.
  return a.size == b.size && a.frames_done == b.frames_done && a.enc_sec == b.enc_sec && a.dec_sec == b.dec_sec &&
         same_time(a.start_time, b.start_time) && same_time(a.end_time, b.end_time) && a.failed == b.failed &&
         a.packet_bytes == b.packet_bytes;
}

}  // namespace korvane
