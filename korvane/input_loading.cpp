#include "input_loading.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "file_store.h"

namespace {

// Writes one byte of every page of the first size bytes, so that their page
// faults are taken here.
void touch_pages(image& buffer, std::int32_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size); at += step) buffer[at] = 0;
}

}  // namespace

void load_files(file_table& table, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                int threads) {
  std::atomic<int> next{0};  // the next file to take, shared by the loaders
  const auto load = [&] {
    for (int i; (i = next.fetch_add(1)) < table.num_files;) {
      fill_file_entry(table, i, inputs[i], outputs[i]);
      touch_pages(table.fout[i], table.file_info[i].filesize);
    }
  };
  const int count = std::max(1, std::min(threads, table.num_files));
  std::vector<std::thread> loaders;
  for (int t = 1; t < count; ++t) loaders.emplace_back(load);
  load();
  for (std::thread& t : loaders) t.join();
}
