// A stretch of a file shown to libsndfile as a whole file of its own,
// through its virtual I/O: one link of a chained Ogg file (libsndfile
// decodes the first link of a file only), or a WAV whose header gives no
// length, shown with the length its data has (libsndfile reads a zero
// there as no samples). Reads go by position on the caller's descriptor,
// which libsndfile never closes and whose offset stays.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace korvane {

// Bytes shown in place of the file's own at one position of the view.
struct byte_patch {
  std::int64_t at = 0;              // position in the view
  std::vector<std::uint8_t> bytes;  // what is shown there
};

// What libsndfile reads through. It must stay where it is (libsndfile
// keeps its address) for as long as the handle opened on it lives.
struct sndfile_view {
  int fd = -1;                      // the file; the caller's, open for reading
  std::int64_t begin = 0;           // where the view starts in the file
  std::int64_t length = 0;          // its length in bytes
  std::int64_t position = 0;        // libsndfile's position in it
  std::vector<byte_patch> patches;  // bytes shown in place of the file's
  int read_errno = 0;               // errno of the last read the system refused; 0: none
};

// Opens libsndfile for reading on view (from its start). Null when it
// cannot, as sf_open_virtual: sf_strerror(nullptr) then says why.
SNDFILE* open_sndfile_view(sndfile_view& view, SF_INFO& info);

}  // namespace korvane
