#include "output_writers.h"

#include <new>

#include "files/file_store.h"
#include "thread_start.h"

namespace korvane {

namespace {

// A write-behind half full: what it holds is appended. A failure fails the
// file's lane (its output is removed by then) for its relay to end.
void write_part(run_shared& shared, file_lane& lane) {
  write_behind& behind = lane.behind;
  // A stopped run writes out its finished files only.
  if (shared.stopping.load()) {
    behind.queued.store(false);
    return;
  }
  bool wake = false;
  failure why;
  const write_outcome outcome = write_kept(behind, false, wake, why);
  if (outcome == write_outcome::failed)
    fail_lane(lane, shared, why.text);
  else if (outcome == write_outcome::written && wake)
    wake_relay(*lane.relay);
}

// A finished file: the rest is written and the output renamed, unless its
// input changed since it was read; then its end is shown.
void write_last(run_shared& shared, file_lane& lane, file_figures figures) {
  write_behind& behind = lane.behind;
  failure why;
  bool wake = false;
  write_outcome outcome = write_kept(behind, true, wake, why);
  if (outcome == write_outcome::written) {
    if (!input_unchanged_at(lane.file.input_arg, lane.ahead.opened, why)) {
      // Its output is whole and not yet renamed: an input that changed since
      // it was read (one read in a single piece is seen here again) has none.
      drop_kept(behind);
      why.text = input_failure_line(lane.file.input_arg, why.text);
      outcome = write_outcome::failed;
    } else {
      outcome = commit_kept(behind, why);
    }
  }
  // A dropped file's line was told by whoever failed it.
  if (outcome == write_outcome::failed) fail_lane(lane, shared, why.text);
  const bool written = outcome == write_outcome::written;
  if (!written) ++shared.failed_files;
  figures.failed = !written;
  publish_end(shared, lane, figures);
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
    file_lane& lane = lane_of(*writers.lanes, job.file);
    try {
      if (job.dropped)
        drop_kept(lane.behind);
      else if (!job.last)
        write_part(*writers.shared, lane);
      else
        write_last(*writers.shared, lane, job.figures);
    } catch (const std::bad_alloc&) {
      // The run stops: its output, not renamed, is removed with the others'
      // at the end (finish_writers), and the jobs left are not done.
      run_out_of_memory(*writers.shared, true);
    }
  }
}

}  // namespace

int start_writers(output_writers& writers, int count, file_lanes& lanes, run_shared& shared, failure& why) {
  writers.lanes = &lanes;
  writers.shared = &shared;
  for (int w = 0; w < count; ++w) {
    std::thread writer;
    if (!start_thread(
            writer, [&writers] { run_writer(writers); }, why))
      break;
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

bool output_room_for(file_lane& lane, std::int32_t k) { return has_room_for(lane.behind, k); }

namespace {

// Hands lane's kept frames to the writers.
void hand_over(output_writers& writers, const file_lane& lane) {
  write_job job;
  job.file = lane.index;
  job.last = false;
  write_output(writers, job);
}

}  // namespace

void keep_decoded(output_writers& writers, file_lane& lane, std::int32_t k, const std::uint8_t* pcm) {
  if (keep_frame(lane.behind, k, pcm)) hand_over(writers, lane);
}

void store_decoded(file_lane& lane, std::int32_t k, const std::uint8_t* pcm) { store_frame(lane.behind, k, pcm); }

void keep_decoded_below(output_writers& writers, file_lane& lane, std::int32_t end) {
  if (keep_frames_below(lane.behind, end)) hand_over(writers, lane);
}

bool drop_output(output_writers& writers, file_lane& lane) {
  // A loader may still be making the temporary file: a writer removing it
  // now could close a descriptor being opened, or another file's.
  if (!lane.loaded.load(std::memory_order_acquire)) return false;
  write_job job;
  job.file = lane.index;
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
  if (!writers.lanes) return;
  for (int i = 0; i < writers.lanes->count; ++i) discard_audio_output(lane_of(*writers.lanes, i).behind.output);
}

}  // namespace korvane
