#include "input_loading.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "file_store.h"

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older headers lack it
#endif

// What one populating step covers of every file: a huge page.
constexpr std::size_t populate_stretch = 2 << 20;

template <typename Work>
void on_threads(int threads, Work work) {
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

}  // namespace

void load_files(file_table& table, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                int threads) {
  std::atomic<int> next{0};  // the next file to take, shared by the loaders
  on_threads(std::max(1, std::min(threads, table.num_files)), [&] {
    for (int i; (i = next.fetch_add(1)) < table.num_files;) fill_file_entry(table, i, inputs[i], outputs[i]);
  });
}

void populate_outputs(const file_table& table, int threads, const std::atomic<bool>& stop) {
  std::size_t longest = 0;
  for (const fileinfo& info : table.file_info) longest = std::max(longest, static_cast<std::size_t>(info.filesize));
  const std::size_t stretches = (longest + populate_stretch - 1) / populate_stretch;
  const std::size_t steps = stretches * static_cast<std::size_t>(table.num_files);
  std::atomic<std::size_t> next{0};  // the next step: stretch step / N of file step % N
  std::atomic<bool> refused{false};  // the system cannot populate: stop trying
  const long page = sysconf(_SC_PAGESIZE);
  const std::uintptr_t page_mask = ~static_cast<std::uintptr_t>((page > 0 ? page : 4096) - 1);
  on_threads(std::max(1, threads), [&] {
    for (std::size_t step; !refused.load() && !stop.load() && (step = next.fetch_add(1)) < steps;) {
      const int i = static_cast<int>(step % static_cast<std::size_t>(table.num_files));
      const std::size_t from = step / static_cast<std::size_t>(table.num_files) * populate_stretch;
      const auto size = static_cast<std::size_t>(table.file_info[i].filesize);
      if (from >= size) continue;
      const auto begin = reinterpret_cast<std::uintptr_t>(table.fout[i].data()) + from;
      const std::uintptr_t end = begin + std::min(populate_stretch, size - from);
      const std::uintptr_t first = begin & page_mask;
      if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        refused.store(true);
    }
  });
}
