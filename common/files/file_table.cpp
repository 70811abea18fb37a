/*
 * Sizes every column of a new file table alike, so one index fits all.
 */
#include "files/file_table.h"

namespace korvane {

file_table make_file_table(std::int32_t num_files) {
  file_table table;
  table.num_files = num_files;
  table.names.resize(num_files);
  table.output_names.resize(num_files);
  table.sizes.assign(num_files, 0);
  return table;
}

}  // namespace korvane
