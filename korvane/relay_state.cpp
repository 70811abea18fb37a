#include "relay_state.h"

namespace korvane {

relay_file& file_of(relay_thread_state& relay, const relay_context& context, int i) {
  return relay.files[static_cast<std::size_t>(i / context.relays)];
}

bool owns_file(const relay_thread_state& relay, const relay_context& context, int i) {
  return i >= 0 && i < context.num_files && i % context.relays == relay.index;
}

request_slot& request_of(relay_file& file, worker_role role) { return file.requests[static_cast<int>(role)]; }

std::string file_label(const relay_context& context, int i) {
  return "file " + std::to_string(i) + " (" + context.table->names[i] + ")";
}

void show_figures(relay_thread_state& relay, const relay_context& context, int i) {
  publish_figures(*context.shared, i, file_of(relay, context, i).figures);
}

void fail_file(relay_thread_state& relay, const relay_context& context, int i, const std::string& why) {
  post_file_message(*context.shared, i, file_label(context, i) + ": " + why);
  fail_told_file(relay, context, i);
}

void fail_told_file(relay_thread_state& relay, const relay_context& context, int i) {
  relay_file& file = file_of(relay, context, i);
  file_figures& figures = file.figures;
  file.stage = file_stage::failed;
  for (request_slot& request : file.requests) request.out = false;
  file.packet_held = false;
  figures.failed = true;
  const timeval t = monotonic_stamp();
  if (!is_stamped(figures.start_time)) figures.start_time = t;
  figures.end_time = t;
  // A file that fails before its input is in has no size yet: its loader
  // may still be writing it.
  if (figures.size < 0 && context.shared->loaded[i].load(std::memory_order_acquire))
    figures.size = context.table->sizes[i];
  ++context.shared->failed_files;
  --relay.unfinished;
  if (context.writers && !drop_output(*context.writers, i)) {
    file.drop_waits = true;
    ++relay.drops_waiting;
  }
  publish_end(*context.shared, i, figures);
}

void handle_mail(relay_thread_state& relay, const relay_context& context) {
  take_mail(*relay.mailbox, relay.mail);
  for (const file_failure& failure : relay.mail) {
    if (!owns_file(relay, context, failure.file)) continue;
    const file_stage stage = file_of(relay, context, failure.file).stage;
    if (stage == file_stage::finished || stage == file_stage::failed) continue;
    if (failure.told)
      fail_told_file(relay, context, failure.file);
    else
      fail_file(relay, context, failure.file, failure.why);
  }
  relay.mail.clear();
}

void fail_files_of_ended_workers(relay_thread_state& relay, const relay_context& context) {
  run_shared& shared = *context.shared;
  const int ended = shared.workers_ended.load(std::memory_order_acquire);
  if (ended == relay.workers_ended_seen) return;
  relay.workers_ended_seen = ended;
  for (relay_file& file : relay.files) {
    for (const worker_role role : {worker_role::decoder, worker_role::encoder}) {
      const int slot = worker_slot(role, file.index, context.num_files);
      const int wstatus = shared.ended_status[slot].load(std::memory_order_acquire);
      if (wstatus < 0) continue;
      if (shared.process_ready[slot].exchange(1) == 0) ++relay.ready_count;
      if (file.stage == file_stage::finished || file.stage == file_stage::failed) continue;
      post_file_message(shared, file.index, std::string("worker ") + worker_program(role) + " " + std::to_string(file.index) + " (" +
                               context.table->names[file.index] + ") " + describe_end(wstatus) +
                               " before its file was done");
      fail_told_file(relay, context, file.index);
    }
  }
}

}  // namespace korvane
