// korvane's port plan chosen per run: ten korvanes at once on one host (four
// in the sanitizer trees), each
// with --port-base auto, all end well with their own ports and lintvale's
// bytes; a fixed base another korvane holds is refused as the default one
// is; auto passes over a held base; bad bases are usage errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/fd_holder.h"
#include "process.h"
#include "sample_audio.h"

using korvane::fd_holder;

namespace {

const int run_timeout_ms = hang_bound_ms(600);  // a run's, beside nine others
constexpr int files_per_run = 16;
constexpr int runs = PORT_BASE_RUNS;  // korvanes at once: ten, four in the sanitizer trees

// The port_base a run's JSON report names, or -1.
int port_base_of(const std::string& report) {
  const std::vector<std::uint8_t> bytes = read_file(report);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find("\"port_base\": ");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 13);
}

// Holds the lock another korvane of base would hold: the abstract socket
// korvane binds for it.
fd_holder hold_lock_of(int base) {
  fd_holder lock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const int length = std::snprintf(at.sun_path + 1, sizeof at.sun_path - 1, "korvane-port-%d", base);
  EXPECT_EQ(bind(lock.fd, reinterpret_cast<const sockaddr*>(&at),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)),
            0);
  return lock;
}

TEST(port_base, korvanes_at_once_each_take_ports_of_their_own) {
  temp_dir dir;
  std::vector<std::string> pairs;
  for (int i = 0; i < files_per_run; ++i) {
    const std::string input = dir / ("in" + std::to_string(i) + ".raw");
    write_file(input, make_sample_audio((1 + i % 3) * 48000 * 4, 100 + i));
    pairs.insert(pairs.end(), {input, "out" + std::to_string(i) + ".raw"});
  }
  std::filesystem::create_directory(dir / "lintvale");
  std::vector<std::string> words = {"-q"};
  words.insert(words.end(), pairs.begin(), pairs.end());
  const run_result reference = run_program({LINTVALE_BIN, words, dir / "lintvale", "lintvale", {}}, run_timeout_ms);
  ASSERT_EQ(reference.status, 0) << reference.err;

  std::vector<child_process> started;
  for (int r = 0; r < runs; ++r) {
    const std::string where = dir / ("run" + std::to_string(r));
    std::filesystem::create_directory(where);
    std::vector<std::string> args = {"-q", "--port-base", "auto", "--json", "report.json"};
    args.insert(args.end(), pairs.begin(), pairs.end());
    started.push_back(start_program({KORVANE_BIN, args, where, "korvane", {}}, dir, "run" + std::to_string(r)));
  }
  std::set<int> bases;
  for (int r = 0; r < runs; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    const run_result& result = wait_for(started[static_cast<std::size_t>(r)], run_timeout_ms);
    EXPECT_TRUE(result.exited && result.status == 0) << "status " << result.status << "\n" << result.err;
    const std::string where = dir / ("run" + std::to_string(r));
    const int base = port_base_of(where + "/report.json");
    EXPECT_EQ((base - 40000) % 128, 0) << base;
    EXPECT_GE(base, 40000);
    EXPECT_LE(base, 40000 + 42 * 128);
    bases.insert(base);
    for (int i = 0; i < files_per_run; ++i) {
      const std::string name = "/out" + std::to_string(i) + ".raw";
      const std::vector<std::uint8_t> ours = read_file(where + name);
      EXPECT_FALSE(ours.empty()) << name << ": no output";
      EXPECT_TRUE(ours == read_file(dir / "lintvale" + name)) << name << ": not lintvale's bytes";
    }
  }
  EXPECT_EQ(static_cast<int>(bases.size()), runs) << "two runs on one base";
  for (const int base : bases)
    EXPECT_TRUE(find_processes({"tessick", "mirrel"}, std::to_string(base)).empty())
        << "a worker of base " << base << " outlived its run";
}

// A fixed base whose lock is held is refused as the default base always
// was; auto takes the next free base instead.
TEST(port_base, a_held_base_is_refused_when_fixed_and_passed_over_by_auto) {
  temp_dir dir;
  write_file(dir / "in.raw", make_sample_audio(48000 * 4, 7));
  const fd_holder held_default = hold_lock_of(40000);
  const fd_holder held_other = hold_lock_of(41000);
  const run_result fixed = run_program(
      {KORVANE_BIN, {"-q", "--port-base", "41000", "in.raw", "a.raw"}, dir.path, "korvane", {}}, run_timeout_ms);
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(fixed.err, "bind socket error.\nport 41000: another korvane holds it\n");
  EXPECT_FALSE(file_exists(dir / "a.raw"));
  const run_result automatic = run_program(
      {KORVANE_BIN, {"-q", "--port-base", "auto", "--json", "r.json", "in.raw", "b.raw"}, dir.path, "korvane", {}},
      run_timeout_ms);
  EXPECT_EQ(automatic.status, 0) << automatic.err;
  EXPECT_EQ(port_base_of(dir / "r.json"), 40128);
  EXPECT_TRUE(file_exists(dir / "b.raw"));
  // Every base auto may take held: one line, status 1, nothing written.
  std::vector<fd_holder> all;
  for (int n = 1; n < 43; ++n) all.push_back(hold_lock_of(40000 + 128 * n));
  const run_result none = run_program(
      {KORVANE_BIN, {"-q", "--port-base", "auto", "in.raw", "c.raw"}, dir.path, "korvane", {}}, run_timeout_ms);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "bind socket error.\nport base auto: the 43 bases from 40000 to 45376 are all taken\n");
  EXPECT_FALSE(file_exists(dir / "c.raw"));
}

TEST(port_base, a_bad_base_is_a_usage_error) {
  temp_dir dir;
  for (const char* bad : {"80", "1023", "45409", "65535", "040000", "auto1", "", "4e4"}) {
    SCOPED_TRACE(bad);
    const run_result r =
        run_program({KORVANE_BIN, {"--port-base", bad, "in.raw", "a.raw"}, dir.path, "korvane", {}}, run_timeout_ms);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              std::string("korvane: option --port-base takes auto or a port from 1024 to 45408, not ") + bad + "\n");
  }
  const run_result lintvale =
      run_program({LINTVALE_BIN, {"--port-base", "auto", "in.raw", "a.raw"}, dir.path, "lintvale", {}}, run_timeout_ms);
  EXPECT_EQ(lintvale.status, 2);
  EXPECT_EQ(lintvale.err, "lintvale: unknown option: --port-base\n");
}

}  // namespace
