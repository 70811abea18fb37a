// The run's inputs are loaded on several threads at once, while the workers
// start, and each output image is touched once there: the relay then takes
// no page fault of its own for a frame it stores.
#pragma once

#include <string>
#include <vector>

#include "file_table.h"

// Fills every entry of table (created for inputs.size() files) from its pair:
// loads the input, makes and touches the output image, names the file. Runs
// on up to threads threads (>= 1). A failed load shows as filesize 0.
void load_files(file_table& table, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                int threads);
