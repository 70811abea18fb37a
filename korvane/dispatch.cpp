#include "dispatch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "file_store.h"
#include "sample_chunks.h"
#include "stop_signals.h"

namespace {

// Grace for workers to end on their kill message before SIGKILL.
constexpr int end_grace_ms = 2000;
constexpr int abort_grace_ms = 300;

int frame_bytes(const parameter_list& params) { return params.channels * params.frame_size * 2; }

void draw(korvane_state& state, redraw kind, bool keep_block = false) {
  show_progress(state.display, state.table, kind, keep_block);
}

// One message line on the display's stream: after the pending erase
// sequences of the last block, so it lands above the next one.
void say(korvane_state& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(korvane_state& state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(state.display.out, format, args);
  va_end(args);
}

std::string file_label(const korvane_state& state, int i) {
  return "file " + std::to_string(i) + " (" + state.table.file_info[i].name + ")";
}

// Ends the run when no file is in progress any more.
void end_run_if_done(korvane_state& state) {
  for (const fileinfo& info : state.table.file_info)
    if (info.opened == 1) return;
  stop_workers(state.workers, state.sock.fd, end_grace_ms);
  std::fflush(state.display.out);
  state.run_over = true;
  state.exit_status = state.failed_files == 0 ? 0 : 1;
}

// File i fails: why is reported (unless it is empty: the caller has said it),
// the file writes no output and no longer holds the run open.
void fail_file(korvane_state& state, int i, const std::string& why) {
  fileinfo& info = state.table.file_info[i];
  if (!why.empty()) say(state, "%s: %s\n", file_label(state, i).c_str(), why.c_str());
  state.stage[i] = file_stage::failed;
  info.opened = 0;
  const timeval t = now();
  if (!is_stamped(info.start_time)) info.start_time = t;
  info.end_time = t;
  ++state.failed_files;
  draw(state, redraw::always);
  end_run_if_done(state);
}

// Reads frame k of file i into state.frame: a whole frame, or the samples
// left before the input's end, the rest zero. An odd length's last byte goes
// in as the low byte of one more sample, as the baseline codes it. Result:
// the whole samples read.
std::int32_t read_frame(korvane_state& state, int i, std::int32_t k) {
  const image& input = state.table.fin[i];
  const std::int32_t length = frame_bytes(state.params);
  const std::int32_t samples = state.params.channels * state.params.frame_size;
  const std::int64_t position = static_cast<std::int64_t>(k) * length;
  const std::int64_t left = state.table.file_info[i].filesize - position;
  if (left >= length) return read_chunk(input.data(), k, samples, state.frame.data());
  const auto whole = static_cast<std::int32_t>(left / 2);
  read_chunk(input.data() + position, 0, whole, state.frame.data());
  std::fill(state.frame.begin() + whole, state.frame.end(), 0);
  if (left % 2 != 0) state.frame[whole] = static_cast<std::int16_t>(input[position + left - 1]);
  return whole;
}

std::uint8_t* request_of(korvane_state& state, int i) {
  return state.requests.data() + static_cast<std::size_t>(i) * max_message_bytes;
}

// How long to wait for the reply to a request sent tries times: the round
// trip's estimate, doubled with every try, spread by up to a quarter either
// way so that the replies lost in one burst are not asked for in another.
double reply_timeout(korvane_state& state, int tries) {
  const round_trips& trips = state.trips;
  const double base = std::max(min_reply_timeout, trips.srtt + 4 * trips.rttvar);
  const double wait =
      std::min(base * static_cast<double>(1 << std::min(tries - 1, 16)), std::max(base, max_reply_timeout));
  state.jitter_state = state.jitter_state * 1664525u + 1013904223u;
  return wait * (0.75 + 0.5 * static_cast<double>(state.jitter_state >> 8) / 16777216.0);
}

// Notes a send of file i's request (length bytes), the first or a repeat.
void note_send(korvane_state& state, int i, int length, int tries, double now_mono) {
  state.in_flight[i] = {length, tries, now_mono, now_mono + reply_timeout(state, tries)};
}

// Notes the first send of file i's new request of length bytes.
void sent_first(korvane_state& state, int i, int length) { note_send(state, i, length, 1, monotonic_seconds()); }

// Learns from a reply to file i's request in flight. Round trips of repeated
// requests say nothing: the reply may answer any of the tries.
void replied(korvane_state& state, int i) {
  request_in_flight& request = state.in_flight[i];
  if (request.tries == 1) {
    const double sample = monotonic_seconds() - request.sent_at;
    round_trips& t = state.trips;
    if (!t.sampled) {
      t = {true, sample, sample / 2};
    } else {
      t.rttvar = 0.75 * t.rttvar + 0.25 * std::fabs(t.srtt - sample);
      t.srtt = 0.875 * t.srtt + 0.125 * sample;
    }
  }
  request.length = 0;
}

void send_frame(korvane_state& state, int i, const encoder_parameters& header) {
  udp_error error;
  const int length = encode_frame(state.sock.fd, request_of(state, i), state.frame.data(), header, error);
  if (length == 0) {
    fail_file(state, i, "frame " + std::to_string(header.chunk_id) + ": cannot send it to tessick " +
                            std::to_string(i) + ": " + error.text);
    return;
  }
  sent_first(state, i, length);
  state.stage[i] = file_stage::encoding;
}

// Sends again the requests whose reply is overdue, no more at once than the
// receive buffer can take back; fails the files that have had their tries.
void repeat_overdue_requests(korvane_state& state, double now_mono) {
  state.next_retry_check = now_mono + retry_check_interval;
  int budget = state.repeats_per_check;
  for (int n = 0; n < state.num_files && budget > 0 && !state.run_over; ++n) {
    const int i = (state.retry_cursor + n) % state.num_files;
    const file_stage stage = state.stage[i];
    if (stage != file_stage::encoding && stage != file_stage::decoding) continue;
    request_in_flight& request = state.in_flight[i];
    if (request.length == 0 || now_mono < request.overdue) continue;
    const worker_role role = stage == file_stage::encoding ? worker_role::encoder : worker_role::decoder;
    if (request.tries >= max_request_tries) {
      fail_file(state, i,
                "frame " + std::to_string(state.table.chunk[i]) + ": no reply from " + worker_program(role) + " " +
                    std::to_string(i) + " after " + std::to_string(request.tries) + " tries");
      continue;
    }
    udp_error error;
    if (send_request(state.sock.fd, role, i, request_of(state, i), request.length, error) == 0) {
      fail_file(state, i, "frame " + std::to_string(state.table.chunk[i]) + ": cannot send it again to " +
                              worker_program(role) + " " + std::to_string(i) + ": " + error.text);
      continue;
    }
    note_send(state, i, request.length, request.tries + 1, now_mono);
    --budget;
    state.retry_cursor = (i + 1) % state.num_files;
  }
}

void start_files(korvane_state& state) {
  state.files_started = true;
  for (int y = 0; y < state.num_files && !state.run_over; ++y) {
    if (read_frame(state, y, 0) < 1) {
      say(state, "Error reading frame! - file %d\n", y);
      fail_file(state, y, "");
      continue;
    }
    encoder_parameters header;
    header.params = state.params;
    header.file_id = y;
    header.chunk_id = 0;
    state.table.file_info[y].start_time = now();
    draw(state, redraw::skippable);
    send_frame(state, y, header);
  }
}

void handle_ready(korvane_state& state, const std::uint8_t* data, std::size_t length, int sender_port) {
  ready_view ready;
  if (!parse_ready(data, length, ready)) return;
  const int id = ready.short_id;
  if (id < 0 || id >= state.num_files) return;
  if (ready.role == decoder_role && sender_port == worker_port(worker_role::decoder, id))
    state.process_ready[id] = 1;
  else if (ready.role == encoder_role && sender_port == worker_port(worker_role::encoder, id))
    state.process_ready[state.num_files + id] = 1;
  else
    return;
  if (state.files_started) return;  // a worker announcing itself twice starts nothing
  for (const std::int32_t flag : state.process_ready)
    if (flag == 0) return;
  start_files(state);
}

// The file a reply belongs to, when it comes from that file's worker of the
// stage given and answers its frame in flight; -1 for anything else (stale,
// repeated, or sent by some other process on this host).
int file_of_reply(const korvane_state& state, const encoder_parameters& header, file_stage expected,
                  int sender_port) {
  const std::int32_t i = header.file_id;
  if (i < 0 || i >= state.num_files) return -1;
  const worker_role role = expected == file_stage::encoding ? worker_role::encoder : worker_role::decoder;
  if (sender_port != worker_port(role, i)) return -1;
  if (state.stage[i] != expected || header.chunk_id != state.table.chunk[i]) return -1;
  if (!(header.params == state.params)) return -1;
  return i;
}

void handle_encoded(korvane_state& state, const std::uint8_t* data, std::size_t length, int sender_port) {
  encoded_reply_view reply;
  if (!parse_encoded_reply(data, length, reply)) return;
  const int i = file_of_reply(state, reply.header, file_stage::encoding, sender_port);
  if (i < 0) return;
  fileinfo& info = state.table.file_info[i];
  const timeval temp_time = now();
  replied(state, i);
  info.enc_sec = static_cast<float>(seconds(temp_time) - seconds(info.start_time) - info.dec_sec);
  if (reply.failed) {
    fail_file(state, i, "frame " + std::to_string(reply.header.chunk_id) + ": the encoder failed (code " +
                            std::to_string(reply.size) + ")");
    return;
  }
  udp_error error;
  const int sent = decode_frame(state.sock.fd, request_of(state, i), reply.packet, reply.size, reply.header, error);
  if (sent == 0) {
    fail_file(state, i, "frame " + std::to_string(reply.header.chunk_id) + ": cannot send it to mirrel " +
                            std::to_string(i) + ": " + error.text);
    return;
  }
  sent_first(state, i, sent);
  state.stage[i] = file_stage::decoding;
}

void finish_file(korvane_state& state, int i) {
  fileinfo& info = state.table.file_info[i];
  info.end_time = now();
  info.opened = 0;
  state.stage[i] = file_stage::finished;
  if (save_buffer(info.output_name, state.table.fout[i], info.filesize) != info.filesize) {
    say(state, "cannot write output %s: %s\n", state.output_args[i].c_str(), save_failure_reason(info.output_name));
    ++state.failed_files;
  }
  draw(state, redraw::always);
  end_run_if_done(state);
}

void handle_decoded(korvane_state& state, const std::uint8_t* data, std::size_t length, int sender_port) {
  decoded_reply_view reply;
  if (!parse_decoded_reply(data, length, reply)) return;
  const int i = file_of_reply(state, reply.header, file_stage::decoding, sender_port);
  if (i < 0) return;
  fileinfo& info = state.table.file_info[i];
  const std::int32_t k = state.table.chunk[i];
  const timeval temp_time = now();
  replied(state, i);
  info.dec_sec = static_cast<float>(seconds(temp_time) - seconds(info.start_time) - info.enc_sec);
  if (reply.failed || reply.count != state.params.frame_size) {
    fail_file(state, i,
              "frame " + std::to_string(k) +
                  (reply.failed ? ": the decoder failed (code " + std::to_string(reply.count) + ")"
                                : ": decoded " + std::to_string(reply.count) +
                                      " samples per channel instead of " +
                                      std::to_string(state.params.frame_size)));
    return;
  }

  // Only the bytes inside the input's length are stored; of an odd length
  // that takes the low byte of the sample across its end.
  const std::int32_t length_bytes = frame_bytes(state.params);
  const std::int64_t position = static_cast<std::int64_t>(k) * length_bytes;
  const std::int64_t left = info.filesize - position;
  image& output = state.table.fout[i];
  get_samples(reply.pcm, static_cast<std::size_t>(reply.samples), state.frame.data());
  if (left >= length_bytes) {
    save_chunk(output.data(), k, reply.samples, state.frame.data());
  } else {
    const auto whole = static_cast<std::int32_t>(left / 2);
    save_chunk(output.data() + position, 0, whole, state.frame.data());
    if (left % 2 != 0)
      output[position + left - 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(state.frame[whole]) & 0xff);
  }
  state.table.chunk[i] = k + 1;
  draw(state, redraw::skippable);
  if (static_cast<std::int64_t>(k + 1) * length_bytes >= info.filesize) {
    finish_file(state, i);
    return;
  }
  read_frame(state, i, k + 1);
  encoder_parameters next = reply.header;
  next.chunk_id = k + 1;
  send_frame(state, i, next);
}

void check_workers(korvane_state& state) {
  child_ended = 0;
  ended_worker ended;
  if (!reap_ended_worker(state.workers, ended)) return;
  const int i = ended.id;
  abort_run(state,
            std::string("worker ") + worker_program(ended.role) + " " + std::to_string(i) + " (" +
                state.table.file_info[i].name + ") " + describe_end(ended.wstatus) +
                " before the run was done",
            1);
}

void check_ready_deadline(korvane_state& state) {
  if (std::chrono::steady_clock::now() < state.ready_deadline) return;
  std::string missing;
  int listed = 0, unlisted = 0;
  for (int slot = 0; slot < 2 * state.num_files; ++slot) {
    if (state.process_ready[slot] != 0) continue;
    if (listed == 8) {
      ++unlisted;
      continue;
    }
    const bool decoder = slot < state.num_files;
    const int id = decoder ? slot : slot - state.num_files;
    missing += std::string(listed ? ", " : "") + (decoder ? "mirrel " : "tessick ") + std::to_string(id) +
               " (" + state.table.file_info[id].name + ")";
    ++listed;
  }
  if (unlisted) missing += " and " + std::to_string(unlisted) + " more";
  abort_run(state,
            "workers did not announce themselves within " + std::to_string(ready_timeout_ms / 1000) +
                " s: " + missing,
            1);
}

}  // namespace

parameter_list coordinator_parameters() {
  parameter_list params;
  params.frame_size = 2880;
  params.sample_rate = 48000;
  params.channels = 2;
  params.application = 2049;
  params.bitrate = 64000;
  params.max_frame_size = 2880;
  params.max_packet_size = params.max_frame_size * params.channels;
  return params;
}

void abort_run(korvane_state& state, const std::string& message, int exit_status) {
  say(state, "%s\n", message.c_str());
  if (state.files_started) draw(state, redraw::always, true);
  stop_workers(state.workers, state.sock.fd, abort_grace_ms);
  std::fflush(state.display.out);
  state.run_over = true;
  state.exit_status = exit_status;
}

void mainloop(korvane_state& state) {
  received_datagram datagram;
  udp_error error;
  const bool got = receive_datagram(state.sock.fd, state.buffer.data(), state.buffer.size(), datagram, error);
  if (stop_requested != 0) {
    const int sig = stop_requested;
    abort_run(state, std::string("stopped by signal ") + std::to_string(sig) + " (" + strsignal(sig) +
                         "): workers stopped",
              128 + sig);
    return;
  }
  if (child_ended != 0) {
    check_workers(state);
    if (state.run_over) return;
  }
  if (!state.files_started) {
    check_ready_deadline(state);
    if (state.run_over) return;
  } else {
    const double now_mono = monotonic_seconds();
    if (now_mono >= state.next_retry_check) repeat_overdue_requests(state, now_mono);
    if (state.run_over) return;
  }
  if (!got) {
    if (error.code == EAGAIN || error.code == EWOULDBLOCK) return;
    abort_run(state, "receive on port " + std::to_string(coordinator_port) + ": " + error.text, 1);
    return;
  }
  // A datagram from another host is dropped unread, as is one that did not fit.
  if (!is_loopback_sender(datagram.sender) || datagram.truncated || datagram.length == 0) return;
  const std::uint8_t* data = state.buffer.data();
  // Workers send from their own port, so a message is taken only from the
  // worker it claims to come from.
  const int sender_port = ntohs(datagram.sender.sin_port);
  switch (data[0]) {
    case encoded_reply_type:
      handle_encoded(state, data, datagram.length, sender_port);
      break;
    case ready_type:
      handle_ready(state, data, datagram.length, sender_port);
      break;
    case decoded_reply_type:
      handle_decoded(state, data, datagram.length, sender_port);
      break;
    default:
      say(state, "Received unknown packet!\n");
      break;
  }
}
