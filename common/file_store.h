// The file store's whole-file operations: a file read whole into an image, an
// image written in one go, and the names and failure texts both programs use.
// The programs themselves read and write in pieces (file_stream.h). Nothing
// here prints; every operation reports by its result, and on failure leaves
// errno telling why (0 for an empty input).
#pragma once

#include <cstdint>
#include <string>

#include "file_table.h"

// The errno a load or save leaves for a path that is neither a regular file
// nor a directory (a FIFO, a device, a socket); no system error has this value.
constexpr int not_regular_file_error = -1;

// Largest input accepted: its output capacity (size x 1.1) must fit in 31 bits.
constexpr std::int64_t max_input_size = 1952257861;

// Reads the whole file into output. Result: bytes loaded, or 0 when the file
// cannot be opened or read, is empty, is not a regular file, exceeds
// max_input_size or finds no memory; output then holds no image and errno
// says why (0 for an empty file, EISDIR for a directory,
// not_regular_file_error for a FIFO or the like, which is never waited for,
// EFBIG when too large, ENOMEM when memory ran out).
std::int32_t load_file(const std::string& filename, image& output);

// Makes an output image of capacity floor(buffer_size x 1.1) bytes. Result:
// the capacity, or 0 when buffer_size <= 0 (buffer untouched) or memory ran
// out (buffer then holds no image, errno is ENOMEM).
std::int32_t create_output_buffer(std::int32_t buffer_size, image& buffer);

// Writes the first buffer_size bytes of buffer to filename (created or
// emptied). Result: buffer_size, or 0 when the file cannot be created, is
// not a regular file (never waited for, errno not_regular_file_error) or the
// write comes up short (a partial file stays). A buffer_size of 0 also gives 0.
std::int32_t save_buffer(const std::string& filename, const image& buffer, std::int32_t buffer_size);

// Why the last save_buffer of an output named output_name failed, for a
// message: the system's text for errno, or that the name is empty.
const char* save_failure_reason(const std::string& output_name);

// Why a load failed, for a message, from the errno it left: "the file is
// empty" for 0, "not a regular file", or the system's text.
const char* load_failure_reason(int load_error);

// Names entry i of a table from an input/output pair (the last components of
// both, the input's with its control characters escaped for printing); its
// size is left as it is.
void name_file_entry(file_table& table, int i, const std::string& input, const std::string& output);

// The text after the last '/' of path (the whole path when it has none; the
// empty text when path ends in '/').
std::string basename(const std::string& path);
