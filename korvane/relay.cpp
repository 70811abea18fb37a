#include "relay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>

#include "progress.h"
#include "udp.h"
#include "worker_link.h"

namespace {

relay_file& file_of(relay_thread& relay, const relay_context& context, int i) {
  return relay.files[static_cast<std::size_t>(i / context.relays)];
}

bool owns(const relay_thread& relay, const relay_context& context, int i) {
  return i >= 0 && i < context.num_files && i % context.relays == relay.index;
}

std::string file_label(const relay_context& context, int i) {
  return "file " + std::to_string(i) + " (" + context.table->names[i] + ")";
}

// Copies file i's figures for the display; with ended, also its end (a
// failure: the display shows it at once). The display looks at them at its
// own pace; nothing waits for it.
void show_figures(relay_thread& relay, const relay_context& context, int i, bool ended = false) {
  const file_figures& figures = file_of(relay, context, i).figures;
  if (ended)
    publish_end(*context.shared, i, figures);
  else
    publish_figures(*context.shared, i, figures);
}

// File i fails: why is reported (unless it is empty: the caller has said it);
// the file writes no output and no longer holds the run open.
void fail_file(relay_thread& relay, const relay_context& context, int i, const std::string& why) {
  relay_file& file = file_of(relay, context, i);
  file_figures& figures = file.figures;
  if (!why.empty()) post_message(*context.shared, file_label(context, i) + ": " + why);
  file.stage = file_stage::failed;
  figures.failed = true;
  const timeval t = now();
  if (!is_stamped(figures.start_time)) figures.start_time = t;
  figures.end_time = t;
  // A file that fails before its input is in has no size yet: its loader
  // may still be writing it.
  if (figures.size < 0 && context.shared->loaded[i].load(std::memory_order_acquire))
    figures.size = context.table->sizes[i];
  ++context.shared->failed_files;
  --relay.unfinished;
  show_figures(relay, context, i, true);
}

// How long to wait for the reply to a request sent tries times: the round
// trip's estimate, doubled with every try, spread by up to a quarter either
// way so that the replies lost in one burst are not asked for in another.
double reply_timeout(relay_thread& relay, int tries) {
  const round_trips& trips = relay.trips;
  const double base = std::max(min_reply_timeout, trips.srtt + 4 * trips.rttvar);
  const double wait =
      std::min(base * static_cast<double>(1 << std::min(tries - 1, 16)), std::max(base, max_reply_timeout));
  relay.jitter_state = relay.jitter_state * 1664525u + 1013904223u;
  return wait * (0.75 + 0.5 * static_cast<double>(relay.jitter_state >> 8) / 16777216.0);
}

// Notes a send of a file's request (length bytes), the first or a repeat.
void note_send(relay_thread& relay, relay_file& file, int length, int tries, double now_mono) {
  file.request = {length, tries, now_mono, now_mono + reply_timeout(relay, tries)};
}

// Learns from a reply to the file's request in flight. Round trips of
// repeated requests say nothing: the reply may answer any of the tries.
void replied(relay_thread& relay, relay_file& file) {
  request_in_flight& request = file.request;
  if (request.tries == 1) {
    const double sample = monotonic_seconds() - request.sent_at;
    round_trips& t = relay.trips;
    if (!t.sampled) {
      t = {true, sample, sample / 2};
    } else {
      t.rttvar = 0.75 * t.rttvar + 0.25 * std::fabs(t.srtt - sample);
      t.srtt = 0.875 * t.srtt + 0.125 * sample;
    }
  }
  request.length = 0;
}

// Sends file's request in flight as it stands: the first time or again.
bool send_current_request(relay_thread& relay, relay_file& file, worker_role role, udp_error& error) {
  const int length = file.request.length;
  if (file.request_pcm)
    return send_request_gathered(relay.sock, file.index, file.request_bytes.data(), header_bytes, file.request_pcm,
                                 length - header_bytes, error) != 0;
  return send_request(relay.sock, role, file.index, file.request_bytes.data(), length, error) != 0;
}

// Sends frame k of file i to its encoder worker. A whole frame goes out
// straight from the input image behind its header; a short last frame is
// copied and padded with zeros, an odd length's last byte going in as the low
// byte of one more sample, as the baseline codes it. The frame holds at least
// one byte of the input.
void send_frame(relay_thread& relay, const relay_context& context, int i, const frame_header& header) {
  const std::int32_t length = frame_bytes(context.params);
  const frame_span frame = frame_of(context.table->sizes[i], header.frame_id, length);
  const std::uint8_t* pcm = context.table->fin[i].data() + frame.position;
  relay_file& file = file_of(relay, context, i);
  int bytes;
  if (frame.length == length) {
    bytes = write_encode_request_header(file.request_bytes.data(), max_message_bytes, header);
    file.request_pcm = pcm;
  } else {
    pad_short_frame(pcm, frame.length, relay.short_frame.data(), length);
    bytes = write_encode_request_pcm(file.request_bytes.data(), max_message_bytes, header, relay.short_frame.data());
    file.request_pcm = nullptr;
  }
  file.request.length = bytes;
  udp_error error;
  if (bytes == 0 || !send_current_request(relay, file, worker_role::encoder, error)) {
    fail_file(relay, context, i,
              "frame " + std::to_string(header.frame_id) + ": cannot send it to tessick " + std::to_string(i) +
                  ": " + (bytes == 0 ? "the frame does not fit in one message" : error.text));
    return;
  }
  note_send(relay, file, bytes, 1, monotonic_seconds());
  file.stage = file_stage::encoding;
}

// Sends again the requests whose reply is overdue, no more at once than the
// receive buffer can take back; fails the files that have had their tries.
void repeat_overdue_requests(relay_thread& relay, const relay_context& context, double now_mono) {
  relay.next_retry_check = now_mono + retry_check_interval;
  int budget = relay.repeats_per_check;
  const int count = static_cast<int>(relay.files.size());
  for (int n = 0; n < count && budget > 0; ++n) {
    const int at = (relay.retry_cursor + n) % count;
    relay_file& file = relay.files[static_cast<std::size_t>(at)];
    if (file.stage != file_stage::encoding && file.stage != file_stage::decoding) continue;
    request_in_flight& request = file.request;
    if (request.length == 0 || now_mono < request.overdue) continue;
    const int i = file.index;
    const worker_role role = file.stage == file_stage::encoding ? worker_role::encoder : worker_role::decoder;
    const std::string frame = "frame " + std::to_string(file.figures.frames_done);
    if (request.tries >= max_request_tries) {
      fail_file(relay, context, i,
                frame + ": no reply from " + worker_program(role) + " " + std::to_string(i) + " after " +
                    std::to_string(request.tries) + " tries");
      continue;
    }
    udp_error error;
    if (!send_current_request(relay, file, role, error)) {
      fail_file(relay, context, i,
                frame + ": cannot send it again to " + worker_program(role) + " " + std::to_string(i) + ": " +
                    error.text);
      continue;
    }
    note_send(relay, file, request.length, request.tries + 1, now_mono);
    --budget;
    relay.retry_cursor = (at + 1) % count;
  }
}

// Starts file y, whose input is loaded: its first frame goes to its encoder
// worker, or it fails when that frame holds no whole sample.
void start_file(relay_thread& relay, const relay_context& context, int i) {
  file_figures& figures = file_of(relay, context, i).figures;
  figures.size = context.table->sizes[i];
  if (!(*context.refused)[i].empty()) {
    fail_file(relay, context, i, "");
    return;
  }
  // An empty input, one that failed to load, or a single byte.
  if (figures.size < 2) {
    post_message(*context.shared, "Error reading frame! - file " + std::to_string(i));
    fail_file(relay, context, i, "");
    return;
  }
  frame_header header;
  header.params = context.params;
  header.file_id = i;
  header.frame_id = 0;
  figures.start_time = now();
  show_figures(relay, context, i);
  send_frame(relay, context, i, header);
}

// Starts, in index order, the files still waiting whose input is now
// loaded, and counts those that still wait.
void start_loaded_files(relay_thread& relay, const relay_context& context) {
  int waiting = 0;
  for (relay_file& file : relay.files) {
    if (file.stage != file_stage::waiting) continue;
    if (context.shared->loaded[file.index].load(std::memory_order_acquire))
      start_file(relay, context, file.index);
    else
      ++waiting;
  }
  relay.not_started = waiting;
}

// Ready message: true once every worker of this thread's files has announced itself.
bool handle_ready(relay_thread& relay, const relay_context& context, const std::uint8_t* data,
                  std::size_t length, int sender_port) {
  ready_view ready;
  if (!parse_ready(data, length, ready)) return false;
  const int id = ready.short_id;
  if (!owns(relay, context, id)) return false;
  if (ready.role != decoder_role && ready.role != encoder_role) return false;
  const worker_role role = ready.role == decoder_role ? worker_role::decoder : worker_role::encoder;
  if (sender_port != worker_port(role, id)) return false;
  const int slot = worker_slot(role, id, context.num_files);
  // A worker announcing itself twice counts once.
  if (context.shared->process_ready[slot].exchange(1) == 0) ++relay.ready_count;
  return relay.ready_count == 2 * static_cast<int>(relay.files.size());
}

// The file a reply belongs to, when it is one of this thread's, comes from
// that file's worker of the stage given and answers its frame in flight; -1
// for anything else (stale, repeated, or sent by some other process).
int file_of_reply(relay_thread& relay, const relay_context& context, const frame_header& header,
                  file_stage expected, int sender_port) {
  const std::int32_t i = header.file_id;
  if (!owns(relay, context, i)) return -1;
  const worker_role role = expected == file_stage::encoding ? worker_role::encoder : worker_role::decoder;
  if (sender_port != worker_port(role, i)) return -1;
  const relay_file& file = file_of(relay, context, i);
  if (file.stage != expected || header.frame_id != file.figures.frames_done) return -1;
  if (!(header.params == context.params)) return -1;
  return i;
}

// Takes in a reply of the stage given: the file it answers (-1 when it is
// dropped, see file_of_reply), with the round trip noted and the time since
// the file's previous reply credited to that stage. A stage's total is the
// file's elapsed time less the other stage's, not a sum of increments.
int take_reply(relay_thread& relay, const relay_context& context, const frame_header& header,
               file_stage stage, int sender_port) {
  const int i = file_of_reply(relay, context, header, stage, sender_port);
  if (i < 0) return -1;
  relay_file& file = file_of(relay, context, i);
  file_figures& figures = file.figures;
  const timeval taken_in = now();
  replied(relay, file);
  const double elapsed = seconds(taken_in) - seconds(figures.start_time);
  if (stage == file_stage::encoding)
    figures.enc_sec = static_cast<float>(elapsed - figures.dec_sec);
  else
    figures.dec_sec = static_cast<float>(elapsed - figures.enc_sec);
  return i;
}

void handle_encoded(relay_thread& relay, const relay_context& context, const std::uint8_t* data,
                    std::size_t length, int sender_port) {
  encoded_reply_view reply;
  if (!parse_encoded_reply(data, length, reply)) return;
  const int i = take_reply(relay, context, reply.header, file_stage::encoding, sender_port);
  if (i < 0) return;
  relay_file& file = file_of(relay, context, i);
  const auto frame = [&] { return "frame " + std::to_string(reply.header.frame_id); };
  if (reply.failed) {
    fail_file(relay, context, i, frame() + ": the encoder failed (code " + std::to_string(reply.size) + ")");
    return;
  }
  show_figures(relay, context, i);
  udp_error error;
  file.request_pcm = nullptr;
  const int sent = decode_frame(relay.sock, file.request_bytes.data(), reply.packet, reply.size, reply.header, error);
  if (sent == 0) {
    fail_file(relay, context, i, frame() + ": cannot send it to mirrel " + std::to_string(i) + ": " + error.text);
    return;
  }
  note_send(relay, file, sent, 1, monotonic_seconds());
  file.stage = file_stage::decoding;
}

void finish_file(relay_thread& relay, const relay_context& context, int i) {
  relay_file& file = file_of(relay, context, i);
  file.figures.end_time = now();
  file.stage = file_stage::finished;
  --relay.unfinished;
  // The output image is the writers' from here on; they show the file's end
  // once it is written.
  write_output(*context.writers, {i, file.figures});
}

void handle_decoded(relay_thread& relay, const relay_context& context, const std::uint8_t* data,
                    std::size_t length, int sender_port) {
  decoded_reply_view reply;
  if (!parse_decoded_reply(data, length, reply)) return;
  const int i = take_reply(relay, context, reply.header, file_stage::decoding, sender_port);
  if (i < 0) return;
  relay_file& file = file_of(relay, context, i);
  file_figures& figures = file.figures;
  const std::int32_t k = figures.frames_done;
  if (reply.failed || reply.count != context.params.frame_size) {
    fail_file(relay, context, i,
              "frame " + std::to_string(k) +
                  (reply.failed ? ": the decoder failed (code " + std::to_string(reply.count) + ")"
                                : ": decoded " + std::to_string(reply.count) + " samples per channel instead of " +
                                      std::to_string(context.params.frame_size)));
    return;
  }
  // The reply's PCM is already in the image's byte order. Only the bytes
  // inside the input's length are stored; of an odd length that takes the
  // low byte of the sample across its end.
  const std::int32_t length_bytes = frame_bytes(context.params);
  const frame_span frame = frame_of(figures.size, k, length_bytes);
  const std::int64_t stored = std::min<std::int64_t>(frame.length, 2 * static_cast<std::int64_t>(reply.samples));
  std::memcpy(context.table->fout[i].data() + frame.position, reply.pcm, static_cast<std::size_t>(stored));
  figures.frames_done = k + 1;
  show_figures(relay, context, i);
  if (is_last_frame(figures.size, k, length_bytes)) {
    finish_file(relay, context, i);
    return;
  }
  frame_header next = reply.header;
  next.frame_id = k + 1;
  send_frame(relay, context, i, next);
}

// Hands one datagram on by its type. all_ready is set when the ready
// message that completes this thread's workers came.
void dispatch_datagram(relay_thread& relay, const relay_context& context, const received_datagram& datagram,
                       bool* all_ready) {
  // A datagram from another host is dropped unread, as is one that did not fit.
  if (!is_loopback_sender(datagram.sender) || datagram.truncated || datagram.length == 0) return;
  // Workers send from their own port, so a message is taken only from the
  // worker it claims to come from. Nothing from any other port gets here:
  // the socket's filter drops it (relay_group.h).
  const int sender_port = ntohs(datagram.sender.sin_port);
  const std::uint8_t* data = relay.buffer.data();
  switch (data[0]) {
    case encoded_reply_type:
      handle_encoded(relay, context, data, datagram.length, sender_port);
      break;
    case ready_type:
      if (handle_ready(relay, context, data, datagram.length, sender_port) && all_ready) *all_ready = true;
      break;
    case decoded_reply_type:
      handle_decoded(relay, context, data, datagram.length, sender_port);
      break;
    default:
      post_message(*context.shared, "Received unknown packet!");
      break;
  }
}

// What one look at the socket came to.
enum class intake {
  taken,    // a datagram was handled
  nothing,  // nothing came (a receive timeout, or nothing queued)
  failed    // the receive failed: the run is stopped
};

// Takes one datagram, waiting for it as long as the socket's receive
// timeout (polling first for poll_seconds); with no_wait, only what is
// queued. all_ready as for dispatch_datagram.
intake take_datagram(relay_thread& relay, const relay_context& context, bool* all_ready, bool no_wait = false) {
  received_datagram datagram;
  udp_error error;
  const bool got =
      no_wait ? receive_datagram_now(relay.sock, relay.buffer.data(), relay.buffer.size(), datagram, error)
              : receive_datagram_polling(relay.sock, relay.buffer.data(), relay.buffer.size(), context.poll_seconds,
                                         datagram, error);
  if (!got) {
    if (error.code == EAGAIN || error.code == EWOULDBLOCK) return intake::nothing;
    stop_run(*context.shared, "receive on port " + std::to_string(coordinator_port) + ": " + error.text, 1);
    return intake::failed;
  }
  dispatch_datagram(relay, context, datagram, all_ready);
  return intake::taken;
}

// Takes what the socket holds, up to limit datagrams, without waiting.
void take_queued(relay_thread& relay, const relay_context& context, int limit) {
  for (int n = 0; n < limit; ++n)
    if (take_datagram(relay, context, nullptr, true) != intake::taken) return;
}

// More datagrams than the socket can hold at any one moment: a reply in
// flight from each file, each file's stale replies to the frame before (at
// most one per request sent again) and the repeats of one look, twice over.
// A socket's queue is first in, first out, so taking this many reads
// everything that was queued when the taking began, even while new replies
// keep coming.
int queued_limit(const relay_thread& relay) {
  return 2 * (2 * static_cast<int>(relay.files.size()) + relay.repeats_per_check) + 16;
}

// Fails this thread's unfinished files whose encoder or decoder worker has
// ended, one line each, and counts a worker that ended before it announced
// itself as announced, so that the other files can start.
void fail_files_of_ended_workers(relay_thread& relay, const relay_context& context) {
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
      post_message(shared, std::string("worker ") + worker_program(role) + " " + std::to_string(file.index) + " (" +
                               context.table->names[file.index] + ") " + describe_end(wstatus) +
                               " before its file was done");
      fail_file(relay, context, file.index, "");
    }
  }
}

// The workers that have not announced themselves, for the deadline's line:
// the first eight by name, then how many more.
std::string missing_workers(const relay_context& context) {
  std::string missing;
  int listed = 0, unlisted = 0;
  const int number = context.num_files;
  for (int slot = 0; slot < 2 * number; ++slot) {
    if (context.shared->process_ready[slot].load() != 0) continue;
    if (listed == 8) {
      ++unlisted;
      continue;
    }
    const bool decoder = slot < number;
    const int id = decoder ? slot : slot - number;
    missing += std::string(listed ? ", " : "") + (decoder ? "mirrel " : "tessick ") + std::to_string(id) + " (" +
               context.table->names[id] + ")";
    ++listed;
  }
  if (unlisted) missing += " and " + std::to_string(unlisted) + " more";
  return missing;
}

// Collects this thread's ready messages, then waits until every thread has
// all of its own. Result: true when the files may start; false when the run
// stopped first.
bool wait_for_start(relay_thread& relay, const relay_context& context) {
  run_shared& shared = *context.shared;
  const auto all_in = [&] { return relay.ready_count == 2 * static_cast<int>(relay.files.size()); };
  bool all_ready = all_in();
  while (!all_ready && !shared.stopping.load()) {
    const intake got = take_datagram(relay, context, &all_ready);
    if (got == intake::failed) return false;
    fail_files_of_ended_workers(relay, context);
    all_ready = all_ready || all_in();
    // Judged only when the socket had nothing more: a coordinator that was
    // held up (stopped, or starved of processor time) past the deadline
    // first takes the ready messages that came meanwhile.
    if (!all_ready && got == intake::nothing && monotonic_seconds() >= context.ready_deadline)
      stop_run(shared,
               "workers did not announce themselves within " + std::to_string(ready_timeout_seconds) +
                   " s: " + missing_workers(context),
               1);
  }
  std::unique_lock<std::mutex> hold(shared.start_lock);
  if (shared.stopping.load()) return false;
  if (++shared.relays_all_ready == context.relays) {
    shared.go = true;
    {
      std::lock_guard<std::mutex> display(shared.display_lock);
      shared.files_started = true;
    }
    shared.start_wake.notify_all();
  }
  shared.start_wake.wait(hold, [&] { return shared.go || shared.stopping.load(); });
  return shared.go && !shared.stopping.load();
}

}  // namespace

void prepare_relay(relay_thread& relay, int index, int sock, const relay_context& context, int repeats_per_check) {
  relay.index = index;
  relay.sock = sock;
  relay.files.clear();
  for (int i = index; i < context.num_files; i += context.relays) {
    relay_file file;
    file.index = i;
    file.request_bytes.assign(max_message_bytes, 0);
    relay.files.push_back(std::move(file));
  }
  relay.buffer.assign(max_message_bytes, 0);
  relay.short_frame.assign(static_cast<std::size_t>(frame_bytes(context.params)), 0);
  relay.repeats_per_check = repeats_per_check;
  relay.jitter_state = 1 + static_cast<std::uint32_t>(index);
  relay.unfinished = static_cast<int>(relay.files.size());
}

void run_relay(relay_thread& relay, const relay_context& context) {
  run_shared& shared = *context.shared;
  if (wait_for_start(relay, context)) {
    relay.not_started = static_cast<int>(relay.files.size());  // until the first look says otherwise
    while (relay.unfinished > 0 && !shared.stopping.load(std::memory_order_relaxed)) {
      if (relay.not_started > 0) start_loaded_files(relay, context);
      const intake got = take_datagram(relay, context, nullptr, relay.not_started > 0);
      if (got == intake::failed) break;
      if (got == intake::nothing && relay.not_started > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(input_wait_us));
      if (monotonic_seconds() < relay.next_retry_check) continue;
      fail_files_of_ended_workers(relay, context);
      // A reply that waits unread is not lost: whatever the socket held at
      // this moment is taken before a request counts as overdue by it, so
      // a relay held up (stopped, or starved of processor time) does not
      // take the replies that came meanwhile for lost ones.
      const double look = monotonic_seconds();
      take_queued(relay, context, queued_limit(relay));
      repeat_overdue_requests(relay, context, look);
    }
  }
  relay_done(shared);
}
