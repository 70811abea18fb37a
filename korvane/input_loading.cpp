#include "input_loading.h"

#include <algorithm>
#include <cstdint>

#include "codec_settings.h"
#include "file_store.h"
#include "thread_start.h"

namespace korvane {

namespace {

// Opens file i: its input, its output's temporary file, its two rings.
// Result: the input's size, 0 when the input could not be opened; a file
// whose output or first read failed has open_failed set. Each failure is
// said in one line.
std::int64_t open_file(file_table& table, int i, const std::string& input, const std::string& output,
                       run_shared& shared) {
  read_ahead& ahead = shared.ahead[i];
  write_behind& behind = shared.behind[i];
  failure why;
  if (!open_input(input, settings_frame_bytes, ahead.input, why)) {
    post_file_message(shared, i, input_failure_line(input, why.text));
    return 0;
  }
  const std::int64_t size = ahead.input.size;
  if (!create_output(table.output_names[i], behind.output, why) ||
      !begin_write_behind(behind, size, settings_frame_bytes, why)) {
    post_file_message(shared, i, output_failure_line(output, why.text));
    discard_output(behind.output);
    ahead.input = input_file();
    ahead.open_failed = true;
    return size;
  }
  if (!begin_read_ahead(ahead, settings_frame_bytes, why)) {
    post_file_message(shared, i, input_failure_line(input, why.text));
    discard_output(behind.output);
    ahead.open_failed = true;
  }
  return size;
}

void run_loader(input_loaders& loaders, file_table& table, const std::vector<std::string>& inputs,
          const std::vector<std::string>& outputs, const std::vector<std::string>& refused, run_shared& shared) {
  for (int i; !shared.stopping.load() && (i = loaders.next.fetch_add(1)) < table.num_files;) {
    // Said before the file is marked, so that it stands above what its
    // relay says of the file.
    table.sizes[i] = refused[i].empty() ? open_file(table, i, inputs[i], outputs[i], shared) : 0;
    shared.loaded[i].store(true, std::memory_order_release);
    wake_relay_of(shared, i);
  }
  for (int i; (i = next_refill(shared.refills)) >= 0;) {
    if (shared.stopping.load()) continue;
    failure why;
    bool wake = false;
    if (!refill(shared.ahead[i], wake, why)) {
      post_file_message(shared, i, input_failure_line(inputs[i], why.text));
      ask_relay_to_fail_told(shared, i);
    } else if (wake) {
      wake_relay_of(shared, i);
    }
  }
}

}  // namespace

int start_loading(input_loaders& loaders, file_table& table, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& outputs, const std::vector<std::string>& refused, int threads,
                  run_shared& shared, failure& why) {
  const int count = std::max(1, std::min(threads, table.num_files));
  for (int t = 0; t < count; ++t) {
    std::thread loader;
    // Fewer loaders when the system cannot make more: the others take their files.
    if (!start_thread(
            loader,
            [&loaders, &table, &inputs, &outputs, &refused, &shared] { run_loader(loaders, table, inputs, outputs, refused, shared); },
            why))
      break;
    loaders.threads.push_back(std::move(loader));
  }
  return static_cast<int>(loaders.threads.size());
}

void finish_loading(input_loaders& loaders, run_shared& shared) {
  close_refills(shared.refills);
  for (std::thread& t : loaders.threads) t.join();
  loaders.threads.clear();
}

}  // namespace korvane
