#include "input_loading.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "file_store.h"
#include "name_escape.h"
#include "thread_start.h"

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older headers lack it
#endif

// Populates the pages of the first size bytes of buffer without changing a
// byte, so it may run while the relay stores frames. Where the system cannot
// populate, the relay takes the faults itself.
void populate(const image& buffer, std::int32_t size) {
  if (size <= 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  const auto page_mask = ~static_cast<std::uintptr_t>((page > 0 ? page : 4096) - 1);
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = begin & page_mask;
  madvise(reinterpret_cast<void*>(first), begin + static_cast<std::uintptr_t>(size) - first, MADV_POPULATE_WRITE);
}

void load(input_loaders& loaders, file_table& table, const std::vector<std::string>& inputs,
          const std::vector<std::string>& refused, run_shared& shared) {
  for (int i; !shared.stopping.load() && (i = loaders.next.fetch_add(1)) < table.num_files;) {
    std::int32_t& size = table.sizes[i];
    size = 0;
    if (refused[i].empty()) {
      size = load_images(inputs[i], table.fin[i], table.fout[i]);
      const int why = errno;  // taken before building the line can touch it
      // Said before the file is marked, so that it stands above what its
      // relay says of the file.
      if (size == 0) post_file_message(shared, i, "cannot read input " + escaped_name(inputs[i]) + ": " + load_failure_reason(why));
    }
    shared.loaded[i].store(true, std::memory_order_release);
    wake_relay_of(shared, i);
    populate(table.fout[i], size);
  }
}

}  // namespace

int start_loading(input_loaders& loaders, file_table& table, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& refused, int threads, run_shared& shared, std::string& why) {
  const int count = std::max(1, std::min(threads, table.num_files));
  for (int t = 0; t < count; ++t) {
    std::thread loader;
    // Fewer loaders when the system cannot make more: the others take their files.
    if (!start_thread(loader, [&loaders, &table, &inputs, &refused, &shared] { load(loaders, table, inputs, refused, shared); },
                      why))
      break;
    loaders.threads.push_back(std::move(loader));
  }
  return static_cast<int>(loaders.threads.size());
}

void finish_loading(input_loaders& loaders) {
  for (std::thread& t : loaders.threads) t.join();
  loaders.threads.clear();
}
