// The run's inputs are loaded on threads of their own while the workers start
// and the relays already run: a relay starts each of its files as soon as its
// input is in memory, so no file waits for the whole batch to load. Each
// output image is then populated ahead of the relay, so that it takes no page
// fault of its own for the frames it stores.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "file_table.h"
#include "run_shared.h"

// The loading threads of a run.
struct input_loaders {
  std::atomic<int> next{0};          // the next file to take, shared by the loaders
  std::vector<std::thread> threads;  // the loaders
};

// Starts up to threads (>= 1) loaders over the files of table, in index
// order: each loads the input and makes the output image, or posts the line
// "cannot read input PATH: why" when either fails (the file's size is then
// 0), marks the file in shared.loaded and wakes its relay, then populates
// the image's pages. A file with a refusal (nonempty refused[i]) is marked
// at once, without an image. The names in table must be set already; nothing else of
// a file's entry may be touched by others until it is marked. Loaders stop
// taking files once shared.stopping is set. Result: the loaders started,
// fewer when the system could make no more (why then tells why; 0: none).
int start_loading(input_loaders& loaders, file_table& table, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& refused, int threads, run_shared& shared, std::string& why);

// Joins the loaders.
void finish_loading(input_loaders& loaders);
