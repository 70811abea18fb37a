// Output files are written apart from the relay: a relay thread hands a
// finished file's output image to the writers and goes on with its other
// files, while a writer thread saves it and then shows the file as finished
// (a failed write is reported first, so its line lands above that block).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_figures.h"
#include "file_table.h"
#include "run_shared.h"

// A finished file whose output is to be written.
struct write_job {
  int file = 0;           // its index
  file_figures figures;   // its last figures, end_time stamped when its last frame came back
};

struct output_writers {
  std::mutex lock;                     // guards jobs and closed
  std::condition_variable wake;        // writers wait here for jobs
  std::deque<write_job> jobs;          // waiting to be written; relay threads add, writers take
  bool closed = false;                 // no job will come any more: writers end when jobs is empty
  const file_table* table = nullptr;   // a job's image, size and names: no longer touched by its relay
  const std::vector<std::string>* output_args = nullptr;  // output arguments, for messages
  run_shared* shared = nullptr;        // where ends, failures and lines go
  std::vector<std::thread> threads;    // the writers
};

// Starts count writer threads (>= 1) over table. Once the run stops, a
// writer writes no job it takes. Result: the writers started, fewer when the
// system could make no more (why then tells why; 0: none).
int start_writers(output_writers& writers, int count, const file_table& table,
                  const std::vector<std::string>& output_args, run_shared& shared, std::string& why);

// Hands a finished file to the writers. Takes their lock; no system call under it.
void write_output(output_writers& writers, const write_job& job);

// Lets the writers finish every job handed to them, then joins them.
void finish_writers(output_writers& writers);
