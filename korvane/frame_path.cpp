#include "frame_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/monotonic_clock.h"

namespace korvane {

namespace {

// The header of frame k of file i: the file's parameters, the file, the frame.
frame_header header_of(const relay_context& context, int i, std::int32_t k) {
  frame_header header;
  header.params = lane_of(context, i).params;
  header.file_id = i;
  header.frame_id = k;
  return header;
}

// Builds the encode request of frame k of file i, whose input bytes are at
// pcm, into request: its header alone, its PCM (a whole frame: the
// read-ahead pads the last one) left where it lies in the file's
// read-ahead, to be gathered behind the header as it is sent. Result: the
// request's length, 0 when it does not fit one message.
int build_encode_request(const relay_context& context, int i, std::int32_t k, const std::uint8_t* pcm,
                         request_slot& request) {
  const frame_header header = header_of(context, i, k);
  const int bytes = write_encode_request_header(request.bytes.data(), request.bytes.size(), header);
  if (bytes == 0) return 0;
  request.pcm = pcm;
  request.frame_id = k;
  request.length = bytes;
  return bytes;
}

// Builds the decode request of a packet of size bytes under header into
// request. Result: the request's length, 0 when it does not fit one message.
int build_decode_request(const frame_header& header, const std::uint8_t* packet, std::int32_t size,
                         request_slot& request) {
  // Room for what write_decode_request may take; it refuses anything longer.
  request.bytes.resize(static_cast<std::size_t>(decode_request_fixed_bytes) +
                       static_cast<std::size_t>(std::clamp(size, 0, max_request_packet_bytes)));
  const int bytes = write_decode_request(request.bytes.data(), request.bytes.size(), header, packet, size);
  request.pcm = nullptr;
  request.frame_id = header.frame_id;
  request.length = bytes;
  return bytes;
}

// Sends request as it stands to worker i of role: the first time or again.
bool send_request_out(const relay_thread_state& relay, worker_role role, int i, const request_slot& request,
                      failure& error) {
  if (request.pcm)
    return send_request_gathered(relay.sock, relay.ports, i, request.bytes.data(), header_bytes, request.pcm,
                                 request.length - header_bytes, error);
  return send_request(relay.sock, relay.ports, role, i, request.bytes.data(), request.length, error);
}

// Pipelined: a request released at released goes out to file's worker of
// role; a stretch of that worker's time starts when it had none of the
// file's frames (never before the end of the stretch before, so that no
// moment counts twice).
void note_busy(relay_file& file, worker_role role, const timeval& released) {
  const int r = static_cast<int>(role);
  if (file.out_at[r]++ > 0) return;
  file.busy_since[r] = timercmp(&released, &file.idle_since[r], <) ? file.idle_since[r] : released;
}

// Pipelined: a reply taken in at taken_in from file's worker of role. Result:
// that stage's seconds: the stretches before and this one up to taken_in.
double note_answered(relay_file& file, worker_role role, const timeval& taken_in) {
  const int r = static_cast<int>(role);
  const double seconds = file.busy_seconds[r] + (stamp_seconds(taken_in) - stamp_seconds(file.busy_since[r]));
  if (--file.out_at[r] == 0) {
    file.busy_seconds[r] = seconds;
    file.idle_since[r] = taken_in;
  }
  return seconds;
}

// Notes the first send of request to file's worker of role, with the wait
// for its reply; pipelined, with the worker's time.
void note_first_send(relay_thread_state& relay, const relay_context& context, relay_file& file, worker_role role,
                     request_slot& request, const timeval& released) {
  note_sent(request, 1, monotonic_seconds(), reply_timeout(relay.trips, 1, relay.jitter_state));
  request.released = released;
  if (!context.pipeline) return;
  request.alone = file.out_at[static_cast<int>(role)] == 0;
  note_busy(file, role, released);
}

// Sends file i's next frame to its encoder worker; released: the time stamp
// of what let it go, where its round trip starts. Result: true when it went.
bool send_frame(relay_thread_state& relay, const relay_context& context, int i, const timeval& released) {
  relay_file& file = file_of(relay, context, i);
  const std::int32_t k = file.next_frame;
  request_slot& request = request_of(file, worker_role::encoder, k);
  // The file waits while its frame is not read yet, or its decoded bytes
  // would find no room; the loader or the writer wakes the relay. The
  // frames still at the encoder stay in the read-ahead.
  file_lane& lane = lane_of(context, i);
  const std::uint8_t* pcm = input_frame(lane.ahead, context.shared->refills, i, k, file.encoded_below);
  if (!pcm || !output_room_for(lane, k)) {
    if (!file.parked) {
      file.parked = true;
      file.parked_release = released;
      ++relay.parked_files;
    }
    return false;
  }
  file.parked = false;
  const int bytes = build_encode_request(context, i, k, pcm, request);
  failure error;
  if (bytes == 0 || !send_request_out(relay, worker_role::encoder, i, request, error)) {
    fail_file(relay, context, i,
              "frame " + std::to_string(k) + ": cannot send it to tessick " + std::to_string(i) + ": " +
                  (bytes == 0 ? "the frame does not fit in one message" : error.text));
    return false;
  }
  note_first_send(relay, context, file, worker_role::encoder, request, released);
  file.next_frame = k + 1;
  return true;
}

// Pipelined: sends file i's next frames to its encoder while it may take
// them: at most W at it, and at most 2W between the lowest frame not yet
// decoded and the next (W at the decoder or waiting for it, W at the
// encoder); released as for send_frame.
void send_frames(relay_thread_state& relay, const relay_context& context, int i, const timeval& released) {
  relay_file& file = file_of(relay, context, i);
  const std::int32_t frames = lane_of(context, i).frames;
  while (file.stage == file_stage::running && file.next_frame < frames &&
         file.next_frame - file.encoded_below < context.window &&
         file.next_frame - file.decoded_below < 2 * context.window)
    if (!send_frame(relay, context, i, released)) return;
}

// Sends the decode request in request to file i's decoder worker for the
// first time; released as for send_frame. False when the file failed.
bool send_decode_request(relay_thread_state& relay, const relay_context& context, int i, request_slot& request,
                         const timeval& released) {
  failure error;
  request.waiting = false;
  if (!send_request_out(relay, worker_role::decoder, i, request, error)) {
    fail_file(relay, context, i,
              "frame " + std::to_string(request.frame_id) + ": cannot send it to mirrel " + std::to_string(i) + ": " +
                  error.text);
    return false;
  }
  note_first_send(relay, context, file_of(relay, context, i), worker_role::decoder, request, released);
  return true;
}

// The packet of size bytes that answered header goes on to file i's decoder
// worker under the same header: at once, or, pipelined while the decoder
// has W frames from the lowest not yet decoded on, kept waiting until it
// answers. False when the file failed.
bool pass_packet(relay_thread_state& relay, const relay_context& context, int i, const frame_header& header,
                 const std::uint8_t* packet, std::int32_t size, const timeval& released) {
  relay_file& file = file_of(relay, context, i);
  request_slot& request = request_of(file, worker_role::decoder, header.frame_id);
  if (build_decode_request(header, packet, size, request) == 0) {
    fail_file(relay, context, i,
              "frame " + std::to_string(header.frame_id) + ": cannot send it to mirrel " + std::to_string(i) +
                  ": decode request: the packet does not fit in one message");
    return false;
  }
  if (context.pipeline && header.frame_id - file.decoded_below >= context.window) {
    request.waiting = true;
    return true;
  }
  return send_decode_request(relay, context, i, request, released);
}

// Pipelined, after a decoded reply of file i that did not finish it: the
// decode requests that waited and are now within the decoder's window go
// to it in frame order, then the next frames to the encoder.
void move_pipeline_on(relay_thread_state& relay, const relay_context& context, int i, const timeval& released) {
  relay_file& file = file_of(relay, context, i);
  const std::int32_t end = std::min(file.decoded_below + context.window, file.next_frame);
  for (std::int32_t k = file.decoded_below; k < end; ++k) {
    request_slot& request = request_of(file, worker_role::decoder, k);
    if (request.waiting && request.frame_id == k && !send_decode_request(relay, context, i, request, released)) return;
  }
  send_frames(relay, context, i, released);
}

// The file a reply belongs to, when it is one of this thread's, comes from
// that file's worker of role and answers a request out to that worker; -1
// for anything else (stale, repeated, or sent by some other process).
int file_of_reply(relay_thread_state& relay, const relay_context& context, const frame_header& header, worker_role role,
                  int sender_port) {
  const std::int32_t i = header.file_id;
  if (!owns_file(relay, context, i)) return -1;
  if (sender_port != worker_port(relay.ports, role, i)) return -1;
  if (header.frame_id < 0) return -1;
  const request_slot& request = request_of(file_of(relay, context, i), role, header.frame_id);
  if (!request.out || header.frame_id != request.frame_id) return -1;
  if (!(header.params == lane_of(context, i).params)) return -1;
  return i;
}

// Takes in a reply from the worker of role: the file it answers (-1 when it
// is dropped, see file_of_reply), its request taken back with the round trip
// noted, and the figures credited. One frame in flight: the time since the
// file's previous reply goes to role's stage. Pipelined: role's stage is the
// time its worker had at least one of the file's frames, up to taken_in.
int take_reply(relay_thread_state& relay, const relay_context& context, const frame_header& header, worker_role role,
               int sender_port, timeval& taken_in) {
  const int i = file_of_reply(relay, context, header, role, sender_port);
  if (i < 0) return -1;
  relay_file& file = file_of(relay, context, i);
  file_figures& figures = file.figures;
  taken_in = monotonic_stamp();
  take_slot_reply(request_of(file, role, header.frame_id), relay.trips, monotonic_seconds());
  if (role == worker_role::encoder)
    while (file.encoded_below < file.next_frame && !request_of(file, role, file.encoded_below).out)
      ++file.encoded_below;
  if (context.pipeline) {
    const double seconds = note_answered(file, role, taken_in);
    (role == worker_role::encoder ? figures.enc_sec : figures.dec_sec) = static_cast<float>(seconds);
    return i;
  }
  const double elapsed = stamp_seconds(taken_in) - stamp_seconds(figures.start_time);
  if (role == worker_role::encoder)
    figures.enc_sec = static_cast<float>(elapsed - figures.dec_sec);
  else
    figures.dec_sec = static_cast<float>(elapsed - figures.enc_sec);
  return i;
}

// Pipelined: frame k of file i is decoded, its PCM at pcm: stored in its
// place, and the frames kept up to the lowest not yet decoded.
void store_pipelined(relay_thread_state& relay, const relay_context& context, int i, std::int32_t k,
                     const std::uint8_t* pcm) {
  relay_file& file = file_of(relay, context, i);
  file_lane& lane = lane_of(context, i);
  store_decoded(lane, k, pcm);
  file.decoded_ahead |= std::uint64_t{1} << (k - file.decoded_below);
  const std::int32_t before = file.decoded_below;
  while (file.decoded_ahead & 1) {
    file.decoded_ahead >>= 1;
    ++file.decoded_below;
  }
  if (file.decoded_below > before) keep_decoded_below(*context.writers, lane, file.decoded_below);
}

// File i's last frame is back, taken in at last_reply: its output goes to
// the writers. Its end is that reply, the moment its last stage figure was
// worked out at, so that T covers exactly what E and D cover: one frame in
// flight E + D = T, pipelined the two stages' busy stretches span T. What the
// relay does after it (storing the frame, handing the output over) is no
// stage's, and is left out.
void finish_file(relay_thread_state& relay, const relay_context& context, int i, const timeval& last_reply) {
  relay_file& file = file_of(relay, context, i);
  file.figures.end_time = last_reply;
  file.stage = file_stage::finished;
  --relay.unfinished;
  // The output is the writers' from here on; they show the file's end once
  // it is written.
  write_output(*context.writers, {i, file.figures});
}

}  // namespace

void start_file(relay_thread_state& relay, const relay_context& context, int i) {
  relay_file& file = file_of(relay, context, i);
  file_lane& lane = lane_of(context, i);
  file.stage = file_stage::running;
  file.figures.size = lane.file.size;
  // Refused before the run, or failed as its loader opened it: told.
  if (lane.failed.load(std::memory_order_acquire)) {
    end_failed_file(relay, context, i);
    return;
  }
  // An empty input, or one that could not be opened (told by its loader):
  // it has no frame to read.
  if (file.figures.size < 1) {
    (void)fail_lane(lane, *context.shared, "Error reading frame! - file " + std::to_string(i));
    end_failed_file(relay, context, i);
    return;
  }
  file.figures.start_time = monotonic_stamp();
  show_figures(relay, context, i);
  if (context.pipeline)
    send_frames(relay, context, i, file.figures.start_time);
  else
    (void)send_frame(relay, context, i, file.figures.start_time);
}

void handle_encoded(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data,
                    std::size_t length, int sender_port) {
  encoded_reply_view reply;
  if (!parse_encoded_reply(data, length, reply)) return;
  timeval taken_in{};
  const int i = take_reply(relay, context, reply.header, worker_role::encoder, sender_port, taken_in);
  if (i < 0) return;
  if (reply.failed) {
    fail_file(relay, context, i,
              "frame " + std::to_string(reply.header.frame_id) + ": the encoder failed (code " +
                  std::to_string(reply.size) + ")");
    return;
  }
  // Kept for an Ogg Opus output, whose writer takes it with the frame.
  if (!keep_packet(lane_of(context, i).behind, reply.header.frame_id, reply.packet, reply.size)) {
    fail_file(relay, context, i,
              "frame " + std::to_string(reply.header.frame_id) + ": the encoder's packet of " +
                  std::to_string(reply.size) + " bytes is longer than the codec's longest");
    return;
  }
  file_of(relay, context, i).figures.packet_bytes += reply.size;
  show_figures(relay, context, i);
  // A lost packet reaches the decoder as none: it conceals the frame.
  const std::int32_t passed = packet_lost(lane_of(context, i).file.codec, reply.header.frame_id) ? 0 : reply.size;
  // Pipelined, the encoder goes on at once while its packet is at the
  // decoder or waits for it, as far as the window lets it.
  if (pass_packet(relay, context, i, reply.header, reply.packet, passed, taken_in) && context.pipeline)
    send_frames(relay, context, i, taken_in);
}

void handle_decoded(relay_thread_state& relay, const relay_context& context, const std::uint8_t* data,
                    std::size_t length, int sender_port) {
  decoded_reply_view reply;
  if (!parse_decoded_reply(data, length, reply)) return;
  timeval taken_in{};
  const int i = take_reply(relay, context, reply.header, worker_role::decoder, sender_port, taken_in);
  if (i < 0) return;
  file_figures& figures = file_of(relay, context, i).figures;
  file_lane& lane = lane_of(context, i);
  const std::int32_t k = reply.header.frame_id;
  if (reply.failed || reply.count != lane.params.frame_size) {
    fail_file(relay, context, i,
              "frame " + std::to_string(k) +
                  (reply.failed ? ": the decoder failed (code " + std::to_string(reply.count) + ")"
                                : ": decoded " + std::to_string(reply.count) + " samples per channel instead of " +
                                      std::to_string(lane.params.frame_size)));
    return;
  }
  // The reply's PCM is already in the output's byte order, a whole frame:
  // the output keeps the input's length of it (audio_output.h).
  if (context.pipeline)
    store_pipelined(relay, context, i, k, reply.pcm);
  else
    keep_decoded(*context.writers, lane, k, reply.pcm);
  ++figures.frames_done;
  show_figures(relay, context, i);
  if (figures.frames_done >= lane.frames) {
    finish_file(relay, context, i, taken_in);
    return;
  }
  if (context.pipeline)
    move_pipeline_on(relay, context, i, taken_in);
  else
    (void)send_frame(relay, context, i, taken_in);
}

void repeat_overdue_requests(relay_thread_state& relay, const relay_context& context, double now) {
  relay.next_retry_check = now + retry_check_interval;
  int budget = relay.repeats_per_check;
  const int count = static_cast<int>(relay.files.size());
  for (int n = 0; n < count && budget > 0; ++n) {
    const int at = (relay.retry_cursor + n) % count;
    relay_file& file = relay.files[static_cast<std::size_t>(at)];
    const int i = file.index;
    for (const worker_role role : {worker_role::encoder, worker_role::decoder})
      for (request_slot& request : requests_of(file, role)) {
        if (budget == 0 || !is_overdue(request, now)) continue;
        const std::string frame = "frame " + std::to_string(request.frame_id);
        if (request.tries >= max_request_tries) {
          fail_file(relay, context, i,
                    frame + ": no reply from " + worker_program(role) + " " + std::to_string(i) + " after " +
                        std::to_string(request.tries) + " tries");
          continue;
        }
        failure error;
        if (!send_request_out(relay, role, i, request, error)) {
          fail_file(relay, context, i,
                    frame + ": cannot send it again to " + worker_program(role) + " " + std::to_string(i) + ": " +
                        error.text);
          continue;
        }
        const int tries = request.tries + 1;
        note_sent(request, tries, now, reply_timeout(relay.trips, tries, relay.jitter_state));
        --budget;
        relay.retry_cursor = (at + 1) % count;
      }
  }
}

void resume_parked_files(relay_thread_state& relay, const relay_context& context) {
  relay.parked_files = 0;
  for (relay_file& file : relay.files) {
    if (!file.parked) continue;
    file.parked = false;
    if (file.stage != file_stage::running) continue;
    // Pipelined, the frame may have gone meanwhile, after a reply; the
    // window says what may go now.
    if (context.pipeline)
      send_frames(relay, context, file.index, file.parked_release);
    else if (!request_of(file, worker_role::encoder, file.next_frame).out)
      (void)send_frame(relay, context, file.index, file.parked_release);
  }
}

}  // namespace korvane
