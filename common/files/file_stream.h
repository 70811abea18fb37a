// Files read and written in pieces: an input opened once and read frame by
// frame at known positions, and an output built in a hidden temporary file
// beside it, which replaces the output's name only once it is whole. Nothing
// here prints; every operation reports by its result and, when it fails,
// its failure.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "base/fd_holder.h"

namespace korvane {

// The longest input taken: as many whole frames of frame_bytes as the frame
// index of a datagram header can count (2^31 - 1).
std::int64_t max_stream_input_bytes(std::int32_t frame_bytes);

// Which file a path named, and as it was: enough to tell later whether the
// path still names that file, unchanged.
struct file_identity {
  dev_t device = 0;       // the file system that holds it
  ino_t inode = 0;        // its inode there
  std::int64_t size = 0;  // its length in bytes
  timespec modified{};    // its last modification
};

// An input file open for reading.
struct input_file {
  std::string path;        // as opened: where a file that is gone from under fd is looked for
  fd_holder fd;            // open for reading, blocking
  std::int64_t size = 0;   // its length in bytes when it was opened
  file_identity identity;  // the file as it was when opened
};

// Opens path for reading without waiting (a FIFO or a device is refused,
// never waited for), an input of whole frames of frame_bytes and a short
// last one, at most max_stream_input_bytes(frame_bytes). Result: true, or
// false with why telling why: the system's errno and word ("Is a directory"
// and the like), or, code 0, "the file is empty", "not a regular file",
// "longer than 2147483647 frames (N bytes)".
[[nodiscard]] bool open_input(const std::string& path, std::int32_t frame_bytes, input_file& input, failure& why);

// Reads length bytes at byte position of input into dest. Result: true, or
// false with why telling what stopped it: a file that ended before the piece
// did says how it changed (as input_unchanged, or "it ended early during the
// run"); a read the system refused gives its errno and its word.
[[nodiscard]] bool read_piece(const input_file& input, std::int64_t position, std::uint8_t* dest, std::size_t length,
                              failure& why);

// After the input's last byte is read: true when the file is still as it was
// opened; otherwise false with why telling how not ("it grew from A to B
// bytes during the run", "it shrank ...", "it was removed during the run",
// or, when its path now names another file, "it was replaced during the run").
[[nodiscard]] bool input_unchanged(const input_file& input, failure& why);

// After a file's last frame is through, before its output takes its name:
// true when path still names the file opened, as it was then (the same
// device, inode, size and modification time); otherwise false with why
// telling how not ("it was removed during the run", "it was replaced during
// the run", "it grew from A to B bytes during the run", "it shrank ...", "it
// was changed during the run"). An input read in a single piece is seen
// again here: a change after the last read is not missed.
[[nodiscard]] bool input_unchanged_at(const std::string& path, const file_identity& opened, failure& why);

// The path a write to path lands on: every symbolic link on the way followed
// (a relative target taken from the link's directory), also to a file not
// made yet. Result: true, or false with why telling why (ELOOP past 40
// links).
[[nodiscard]] bool link_target(const std::string& path, std::string& target, failure& why);

// An output under construction: a hidden temporary file in the directory of
// its final name, which replaces the final name when committed. Removed when
// dropped uncommitted.
struct output_file {
  fd_holder fd;            // the temporary file, open for writing
  std::string final_name;  // the name it takes when whole: a symbolic link's target, never the link
  std::string temp_name;   // its own name until then; empty once committed or removed
  output_file() = default;
  output_file(output_file&&) = default;
  output_file& operator=(output_file&& other);
  ~output_file();
};

// Creates the temporary file of final_name (".NAME.XXXXXX" in the same
// directory, made exclusively; ".HASH.XXXXXX", HASH 16 hex digits of NAME,
// where the full one would pass the directory's longest name). A final name
// that is a symbolic link is written through: the output takes the place of
// the file the link leads to (made if it is not there) and the link stays.
// An existing output's permission bits are kept; a new one gets mode 0666
// less the umask. A final name that is a directory gives EISDIR, one that
// ends in '/' EINVAL, an empty one EINVAL with "no file name after the last
// '/'". Result: true, or false with why telling why (EACCES, ENOENT, EROFS,
// ELOOP, ... and the system's word).
[[nodiscard]] bool create_output(const std::string& final_name, output_file& output, failure& why);

// Appends length bytes to the temporary file. Result: true, or false with
// why telling why (ENOSPC for a full disk).
[[nodiscard]] bool write_piece(output_file& output, const std::uint8_t* data, std::size_t length, failure& why);

// Closes the temporary file and renames it over the final name. Result:
// true, or false with why telling why; the temporary file is then removed.
[[nodiscard]] bool commit_output(output_file& output, failure& why);

// Closes and removes the temporary file, if there is one; the final name is
// untouched.
void discard_output(output_file& output);

}  // namespace korvane
