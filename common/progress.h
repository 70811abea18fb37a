// The live progress display: one line per file with a 20-cell bar, the share of
// the file's bytes done, encode and decode seconds and, once finished, the total.
// While any file is unfinished the block ends with one cursor-up and one
// erase-line sequence per file, so the next block is drawn in its place.
#pragma once

#include <cstdio>
#include <string>

#include "file_table.h"

// Where a finished file's total seconds count from.
enum class total_from {
  own_start,   // the file's own start_time (coordinator)
  first_start  // file 0's start_time, so totals add up over the run (baseline)
};

struct progress_layout {
  int bytes_per_frame;  // bytes of one frame: channels x frame_size x 2
  total_from start;     // origin of the total seconds
};

// Appends the block for the whole table to block. With keep_block the erase
// sequences are left out even while files are unfinished: for a run that
// stops early, whose last block must stay on the screen.
void format_progress(const file_table& table, const progress_layout& layout, std::string& block,
                     bool keep_block = false);

// Formats the block into scratch (reused between calls, so redraws do not
// allocate once it has grown) and hands it to out in one write. Nothing is
// flushed; write errors are ignored.
void show_progress(const file_table& table, const progress_layout& layout, std::string& scratch,
                   std::FILE* out = stdout, bool keep_block = false);
