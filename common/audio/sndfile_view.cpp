/*
 * Backs libsndfile's virtual I/O with pread on a window of a descriptor, where view position p is
 * file offset begin + p. libsndfile hands the view's address back to each callback, and seeks and
 * reads share the position kept there. Patches are laid over the bytes after they are read.
 */
#include "audio/sndfile_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

sndfile_view& view_of(void* data) { return *static_cast<sndfile_view*>(data); }

sf_count_t view_length(void* data) { return view_of(data).length; }

sf_count_t view_seek(sf_count_t offset, int whence, void* data) {
  sndfile_view& view = view_of(data);
  const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? view.position : view.length;
  const std::int64_t to = base + offset;
  // A refused seek leaves the position alone; one past the end is accepted, and the next read
  // gives 0.
  if (to < 0) return -1;
  view.position = to;
  return to;
}

sf_count_t view_read(void* into, sf_count_t count, void* data) {
  sndfile_view& view = view_of(data);
  if (count <= 0 || view.position >= view.length) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, view.length - view.position));
  auto* bytes = static_cast<std::uint8_t*>(into);
  std::size_t done = 0;
  while (done < want) {
    const ssize_t got = pread(view.fd, bytes + done, want - done,
                              static_cast<off_t>(view.begin + view.position + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    // Bytes read before the error still count: they are patched and returned as a short read.
    if (got < 0) view.read_errno = errno;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  // What the patches put in place of the file's bytes in the stretch read.
  const std::int64_t from = view.position, to = view.position + static_cast<std::int64_t>(done);
  for (const byte_patch& patch : view.patches)
    for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
      const std::int64_t at = patch.at + static_cast<std::int64_t>(i);
      // A patch may straddle reads: with 4 bytes at 40 and a read from 42, bytes[2] and bytes[3]
      // land at indexes 0 and 1.
      if (at >= from && at < to) bytes[at - from] = patch.bytes[i];
    }
  view.position = to;
  return static_cast<sf_count_t>(done);
}

sf_count_t view_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t view_tell(void* data) { return view_of(data).position; }

}  // namespace

SNDFILE* open_sndfile_view(sndfile_view& view, SF_INFO& info) {
  static SF_VIRTUAL_IO io = {view_length, view_seek, view_read, view_write, view_tell};
  view.position = 0;
  return sf_open_virtual(&io, SFM_READ, &info, &view);
}

}  // namespace korvane
