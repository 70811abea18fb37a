/*
 * Sets up the cleared per-pair table and reads the clock.
 */
#include "file_table.h"

file_table make_file_table(std::int32_t num_files) {
  file_table table;
  table.num_files = num_files;
  table.file_info.resize(num_files);
  // Each image starts as an empty vector.
  table.fin.resize(num_files);
  table.fout.resize(num_files);
  table.chunk.assign(num_files, 0);
  return table;
}

timeval now() {
  timeval t{};
  gettimeofday(&t, nullptr);
  return t;
}
