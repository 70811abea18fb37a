#include "output_writers.h"

#include <cerrno>
#include <cstring>

#include "file_store.h"
#include "thread_start.h"

namespace korvane {

namespace {

void write_one(output_writers& writers, write_job& job) {
  run_shared& shared = *writers.shared;
  write_behind& behind = shared.behind[job.file];
  const std::string& output = (*writers.output_args)[job.file];
  if (job.dropped) {
    std::lock_guard<std::mutex> hold(behind.write_lock);
    behind.failed.store(true);
    discard_output(behind.output);
    return;
  }
  if (!job.last) {
    // A stopped run writes out its finished files only.
    if (shared.stopping.load()) {
      behind.queued.store(false);
      return;
    }
    const bool said = behind.failed.load();
    bool wake = false;
    failure why;
    if (!write_kept(behind, false, wake, why) && !said) {
      post_file_message(shared, job.file, output_failure_line(output, why.text));
      ask_relay_to_fail_told(shared, job.file);
    } else if (wake) {
      wake_relay_of(shared, job.file);
    }
    return;
  }
  const bool said = behind.failed.load();
  // Its last frame is through: an input that changed since it was read
  // (one read whole at its open is seen here again) has no output.
  const std::string& input = (*writers.input_args)[job.file];
  failure why;
  if (!said && !input_unchanged_at(input, shared.ahead[job.file].opened, why)) {
    post_file_message(shared, job.file, input_failure_line(input, why.text));
    {
      std::lock_guard<std::mutex> hold(behind.write_lock);
      behind.failed.store(true);
      discard_output(behind.output);
    }
    ++shared.failed_files;
    job.figures.failed = true;
    publish_end(shared, job.file, job.figures);
    return;
  }
  bool wake = false;
  const bool written = write_kept(behind, true, wake, why);
  if (!written) {
    if (!said) post_file_message(shared, job.file, output_failure_line(output, why.text));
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
                  const std::vector<std::string>& input_args, const std::vector<std::string>& output_args,
                  run_shared& shared, failure& why) {
  writers.table = &table;
  writers.input_args = &input_args;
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

bool output_room_for(output_writers& writers, int i, std::int32_t k) {
  return has_room_for(writers.shared->behind[i], k);
}

void keep_decoded(output_writers& writers, int i, std::int32_t k, const std::uint8_t* pcm, std::size_t length) {
  if (!keep_frame(writers.shared->behind[i], k, pcm, length)) return;
  write_job job;
  job.file = i;
  job.last = false;
  write_output(writers, job);
}

bool drop_output(output_writers& writers, int i) {
  writers.shared->ahead[i].given_up.store(true);
  // A loader may still be making the temporary file: a writer removing it
  // now could close a descriptor being opened, or another file's.
  if (!writers.shared->loaded[i].load(std::memory_order_acquire)) return false;
  write_job job;
  job.file = i;
  job.dropped = true;
  write_output(writers, job);
  return true;
}

void finish_writers(output_writers& writers) {
  {
    std::lock_guard<std::mutex> hold(writers.lock);
    writers.closed = true;
  }
  writers.wake.notify_all();
  for (std::thread& t : writers.threads) t.join();
  writers.threads.clear();
  // What was not renamed by now is no output: a failed or unfinished file.
  if (!writers.table || !writers.shared) return;
  for (int i = 0; i < writers.table->num_files; ++i) discard_output(writers.shared->behind[i].output);
}

}  // namespace korvane
