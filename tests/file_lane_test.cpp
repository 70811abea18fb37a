// One file's lane driven from its three sides at once: the run's own loader
// and writer threads, and a relay played by a thread of the test, which takes
// each frame as a relay does (waiting on its mailbox when the frame is not
// read yet or its decoded bytes would find no room) and keeps the frame's
// bytes as they stand, so that the output must be the input. No sockets,
// no workers: the handshakes between the sides are what is looked at (and,
// in the ThreadSanitizer tree, their races).
#include "file_lane.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_settings.h"
#include "input_loading.h"
#include "output_writers.h"
#include "process.h"
#include "run_shared.h"

using namespace korvane;

namespace {

constexpr std::int32_t frame_bytes = settings_frame_bytes;

std::vector<std::uint8_t> pattern(std::int64_t size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  for (std::size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<std::uint8_t>(n * 131 + n / 11520);
  return bytes;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  closedir(d);
  return names;
}

// The run's side of one lane: its shared state, loaders and writers.
struct one_lane_run {
  run_shared shared;
  file_lanes lanes;
  input_loaders loaders;
  output_writers writers;
  file_lane& lane() { return lane_of(lanes, 0); }
};

// The relay's wait: until its mailbox is woken, far past any real wait.
// False (a hang) when nothing came.
bool wait_for_wake(relay_mailbox& mailbox) {
  pollfd p{mailbox.wake.fd, POLLIN, 0};
  if (poll(&p, 1, hang_bound_ms(60)) != 1) return false;
  // A failure stays on the lane; the relay looks there.
  (void)take_mail(mailbox);
  return true;
}

// What the test's relay came to.
struct relay_end {
  bool hung = false;         // a wait ran past its bound
  bool saw_failure = false;  // the lane failed, and the relay left the file
  std::int32_t frames = 0;   // frames kept
};

// Takes every frame of the lane as a relay does, keeps its bytes, hands the
// file to the writers at its end. truncate_to >= 0: the input is cut to
// that many bytes once the lane is loaded, before the first frame.
relay_end play_relay(one_lane_run& run, const std::string& input, std::int64_t truncate_to) {
  relay_end end;
  file_lane& lane = run.lane();
  relay_mailbox& mailbox = *lane.relay;
  const auto hang = [&end] {
    end.hung = true;
    return end;
  };
  const auto failed = [&end] {
    end.saw_failure = true;
    return end;
  };
  while (!lane.loaded.load(std::memory_order_acquire))
    if (!wait_for_wake(mailbox)) return hang();
  if (truncate_to >= 0 && truncate(input.c_str(), truncate_to) != 0) return end;
  const std::int32_t frames = lane.frames;
  for (std::int32_t k = 0; k < frames; ++k) {
    const std::uint8_t* pcm = nullptr;
    while (!(pcm = input_frame(lane.ahead, run.shared.refills, 0, k))) {
      if (lane.failed.load()) return failed();
      if (!wait_for_wake(mailbox)) return hang();
    }
    while (!output_room_for(lane, k)) {
      if (lane.failed.load()) return failed();
      if (!wait_for_wake(mailbox)) return hang();
    }
    keep_decoded(run.writers, lane, k, pcm);  // a whole frame, as the decoder gives it
    end.frames = k + 1;
  }
  file_figures figures;
  figures.size = lane.file.size;
  figures.frames_done = frames;
  figures.start_time = figures.end_time = monotonic_stamp();
  write_output(run.writers, {0, figures});
  return end;
}

bool shown_finished(one_lane_run& run) {
  std::lock_guard<std::mutex> hold(run.shared.display_lock);
  return is_finished(run.lane().file.figures);
}

// Runs one lane over an input of size bytes. Result: the relay's end; the
// run is finished with it (loaders and writers joined).
relay_end run_lane(one_lane_run& run, const temp_dir& dir, std::int64_t size, std::int64_t truncate_to = -1) {
  write_file(dir / "in.raw", pattern(size));
  failure why;
  EXPECT_TRUE(prepare_shared(run.shared, 1, why)) << why.text;
  make_lanes(run.lanes, 1);
  file_lane& lane = run.lane();
  lane.file.input_arg = dir / "in.raw";
  lane.file.output_arg = dir / "out.raw";
  lane.file.name = "in.raw";
  lane.file.output_name = dir / "out.raw";
  lane.relay = &mailbox_of(run.shared, 0);
  EXPECT_EQ(start_writers(run.writers, 2, run.lanes, run.shared, why), 2) << why.text;
  relay_end end;
  std::thread relay([&] { end = play_relay(run, dir / "in.raw", truncate_to); });
  EXPECT_EQ(start_loading(run.loaders, run.lanes, 2, run.shared, why), 1) << why.text;
  relay.join();
  if (!end.hung && !end.saw_failure)
    end.hung = !poll_until([&] { return shown_finished(run); }, hang_bound_ms(60), "the writer to show the file's end");
  finish_loading(run.loaders, run.shared);
  finish_writers(run.writers);
  return end;
}

TEST(file_lane, every_frame_goes_from_the_loader_through_the_relay_to_the_writer_whole) {
  // Around one ring and two rings of 48 frames, one frame of one byte, and
  // a short last frame.
  const struct {
    const char* what;
    std::int64_t size;
  } cases[] = {{"1 byte", 1},
               {"47 frames", 47 * frame_bytes},
               {"48 frames", 48 * frame_bytes},
               {"49 frames", 49 * frame_bytes},
               {"95 frames", 95 * frame_bytes},
               {"96 frames", 96 * frame_bytes},
               {"97 frames", 97 * frame_bytes},
               {"96 frames and 3 bytes", 96 * frame_bytes + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    one_lane_run run;
    const relay_end end = run_lane(run, dir, c.size);
    ASSERT_FALSE(end.hung) << "timeout: the relay waited for a frame or for room that never came";
    EXPECT_FALSE(end.saw_failure);
    EXPECT_EQ(end.frames, frame_count(c.size, frame_bytes));
    EXPECT_FALSE(run.lane().failed.load());
    EXPECT_FALSE(run.lane().file.figures.failed);
    EXPECT_TRUE(read_file(dir / "out.raw") == pattern(c.size)) << "the output is not its input";
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"in.raw", "out.raw"})) << "a temporary file is left";
    EXPECT_TRUE(run.shared.messages.empty());
  }
}

// An input cut short during the run fails its lane at the refill that meets
// its new end: the loader tells the line once, the relay, woken, sees the
// failure on the lane and leaves the file, and no output is left.
TEST(file_lane, an_input_cut_during_the_run_fails_the_lane_once_and_leaves_no_output) {
  temp_dir dir;
  one_lane_run run;
  const relay_end end = run_lane(run, dir, 97 * frame_bytes, 60 * frame_bytes);
  ASSERT_FALSE(end.hung) << "timeout: the relay was not woken by the failure";
  EXPECT_TRUE(end.saw_failure);
  EXPECT_LT(end.frames, 60);
  EXPECT_TRUE(run.lane().failed.load());
  const std::string line = "cannot read input " + (dir / "in.raw") + ": it shrank from " +
                           std::to_string(97 * frame_bytes) + " to " + std::to_string(60 * frame_bytes) +
                           " bytes during the run";
  EXPECT_EQ(run.shared.messages, std::vector<std::string>{line + "\n"});
  EXPECT_EQ(run.lane().file.reason, line);
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"in.raw"}) << "an output or its temporary file is left";
}

}  // namespace
