#include "output_writers.h"

#include "file_store.h"
#include "name_escape.h"
#include "thread_start.h"

namespace {

void write_one(output_writers& writers, write_job& job) {
  const file_table& table = *writers.table;
  const std::string& output_name = table.output_names[job.file];
  const std::int32_t size = table.sizes[job.file];
  run_shared& shared = *writers.shared;
  const bool written = save_buffer(output_name, table.fout[job.file], size) == size;
  if (!written) {
    post_file_message(shared, job.file, "cannot write output " + escaped_name((*writers.output_args)[job.file]) + ": " +
                             save_failure_reason(output_name));
    ++shared.failed_files;
  }
  job.figures.failed = !written;
  publish_end(shared, job.file, job.figures);
}

void run_writer(output_writers& writers) {
  for (;;) {
    write_job job;
    {
      std::unique_lock<std::mutex> hold(writers.lock);
      writers.wake.wait(hold, [&] { return !writers.jobs.empty() || writers.closed; });
      if (writers.jobs.empty()) return;
      job = writers.jobs.front();
      writers.jobs.pop_front();
    }
    // After a stop nothing more is written: what is written stays.
    if (writers.shared->stopping.load()) continue;
    write_one(writers, job);
  }
}

}  // namespace

int start_writers(output_writers& writers, int count, const file_table& table,
                  const std::vector<std::string>& output_args, run_shared& shared, std::string& why) {
  writers.table = &table;
  writers.output_args = &output_args;
  writers.shared = &shared;
  for (int w = 0; w < count; ++w) {
    std::thread writer;
    if (!start_thread(writer, [&writers] { run_writer(writers); }, why)) break;
    writers.threads.push_back(std::move(writer));
  }
  return static_cast<int>(writers.threads.size());
}

void write_output(output_writers& writers, const write_job& job) {
  {
    std::lock_guard<std::mutex> hold(writers.lock);
    writers.jobs.push_back(job);
  }
  writers.wake.notify_one();
}

void finish_writers(output_writers& writers) {
  {
    std::lock_guard<std::mutex> hold(writers.lock);
    writers.closed = true;
  }
  writers.wake.notify_all();
  for (std::thread& t : writers.threads) t.join();
  writers.threads.clear();
}
