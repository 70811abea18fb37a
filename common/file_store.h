// The file store: inputs are read whole into memory, outputs are built in
// memory and written in one go. Nothing here prints; every operation reports by
// its result, and on failure leaves errno telling why (0 for an empty input).
#pragma once

#include <cstdint>
#include <string>

#include "file_table.h"

// Largest input accepted: its output capacity (size x 1.1) must fit in 31 bits.
constexpr std::int64_t max_input_size = 1952257861;

// Reads the whole file into output. Result: bytes loaded, or 0 when the file
// cannot be opened or read, is empty, or exceeds max_input_size; output then
// holds no image and errno says why (0 for an empty file, EFBIG when too large).
std::int32_t load_file(const std::string& filename, image& output);

// Makes an output image of capacity floor(buffer_size x 1.1) bytes. Result:
// the capacity, or 0 (buffer untouched) when buffer_size <= 0.
std::int32_t create_output_buffer(std::int32_t buffer_size, image& buffer);

// Writes the first buffer_size bytes of buffer to filename (created or
// emptied). Result: buffer_size, or 0 when the file cannot be created or the
// write comes up short (a partial file stays). A buffer_size of 0 also gives 0.
std::int32_t save_buffer(const std::string& filename, const image& buffer, std::int32_t buffer_size);

// Why the last save_buffer of an output named output_name failed, for a
// message: the system's text for errno, or that the name is empty.
const char* save_failure_reason(const std::string& output_name);

// Fills entry i of a new table from an input/output pair: loads the input,
// makes the output image, opens the file and names it. Result: 0 when the
// input was loaded, otherwise the errno of the failed load (0 as well for an
// empty input; filesize is then 0 either way).
int fill_file_entry(file_table& table, int i, const std::string& input, const std::string& output);

// The text after the last '/' of path (the whole path when it has none; the
// empty text when path ends in '/').
std::string basename(const std::string& path);
