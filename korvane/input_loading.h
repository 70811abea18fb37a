// The run's inputs are loaded on several threads at once while the workers
// start; the output images are populated by threads of their own while the
// run goes, ahead of the relay, so that it takes no page fault of its own for
// the frames it stores.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "file_table.h"

// Fills every entry of table (created for inputs.size() files) from its pair:
// loads the input, makes the output image, names the file. Runs on up to
// threads threads (>= 1). A failed load shows as filesize 0.
void load_files(file_table& table, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                int threads);

// Populates the output images' pages (the first filesize bytes of each) in
// the order the relay fills them: the first stretch of every file, then the
// next. It changes no byte, so it may run while the relay stores frames; on a
// system that cannot populate, the relay takes the faults itself. Runs on up
// to threads threads (>= 1) and returns when all are done, or soon after stop
// is set.
void populate_outputs(const file_table& table, int threads, const std::atomic<bool>& stop);
