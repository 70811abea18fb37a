#include "file_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "chunk_copy.h"
#include "process.h"

namespace {

TEST(create_output_buffer, capacity_is_one_point_one_times_the_size_rounded_down) {
  const struct {
    std::int32_t size, capacity;
  } cases[] = {{1, 1}, {9, 9}, {10, 11}, {11, 12}, {11520, 12672}, {115200, 126720}, {17280, 19008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    image buffer;
    ASSERT_EQ(create_output_buffer(c.size, buffer), c.capacity);
    EXPECT_EQ(buffer.size(), static_cast<std::size_t>(c.capacity));
  }
}

TEST(create_output_buffer, sizes_of_zero_or_less_make_no_image) {
  for (const std::int32_t size : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(size);
    image buffer(3, 7);
    EXPECT_EQ(create_output_buffer(size, buffer), 0);
    EXPECT_EQ(buffer, image(3, 7)) << "a refused size leaves the slot untouched";
  }
}

TEST(create_output_buffer, largest_accepted_input_still_fits_in_31_bits) {
  // Checked on the arithmetic: allocating it would take two gigabytes.
  EXPECT_EQ(static_cast<std::int64_t>(static_cast<double>(max_input_size) * 1.1), INT32_MAX);
  EXPECT_GT(static_cast<std::int64_t>(static_cast<double>(max_input_size + 1) * 1.1), INT32_MAX);
}

TEST(load_file, loads_the_whole_file) {
  temp_dir dir;
  const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0xff, 0x7f, 0x00, 0x80, 0x01};
  write_file(dir / "a.raw", bytes);
  image slot;
  EXPECT_EQ(load_file(dir / "a.raw", slot), 7);
  EXPECT_EQ(std::vector<std::uint8_t>(slot.begin(), slot.end()), bytes);
}

TEST(load_file, missing_empty_and_unreadable_inputs_give_zero_and_no_image) {
  temp_dir dir;
  write_file(dir / "empty.raw", {});
  mkdir((dir / "a_directory").c_str(), 0755);
  const struct {
    const char* name;
    int expected_errno;
  } cases[] = {{"missing.raw", ENOENT}, {"empty.raw", 0}, {"a_directory", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image slot = {1, 2, 3};
    errno = 12345;
    EXPECT_EQ(load_file(dir / c.name, slot), 0);
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(errno, c.expected_errno);
  }
}

TEST(load_file, refuses_inputs_whose_size_does_not_fit_without_allocating) {
  temp_dir dir;
  for (const off_t size : {off_t{max_input_size + 1}, off_t{1} << 31, (off_t{1} << 32) + 5}) {
    SCOPED_TRACE(size);
    const std::string path = dir / "sparse.raw";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);  // sparse: costs no disk
    close(fd);
    image slot;
    EXPECT_EQ(load_file(path, slot), 0);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(slot.empty());
  }
}

TEST(save_buffer, writes_the_first_bytes_of_the_image) {
  temp_dir dir;
  const image buffer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(save_buffer(dir / "out.raw", buffer, 10), 10);
  EXPECT_EQ(read_file(dir / "out.raw"), std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 10));
}

TEST(save_buffer, zero_bytes_empties_the_file_and_gives_zero) {
  temp_dir dir;
  write_file(dir / "out.raw", {1, 2, 3});
  EXPECT_EQ(save_buffer(dir / "out.raw", image{9}, 0), 0);
  ASSERT_TRUE(file_exists(dir / "out.raw"));
  EXPECT_TRUE(read_file(dir / "out.raw").empty());
}

TEST(save_buffer, unwritable_targets_give_zero_with_the_reason) {
  temp_dir dir;
  mkdir((dir / "sub").c_str(), 0755);
  const image buffer(100, 1);
  const struct {
    std::string path;
    int expected_errno;
  } cases[] = {{dir / "sub", EISDIR}, {dir / "no/such/dir/x", ENOENT}, {"", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(save_buffer(c.path, buffer, 100), 0);
    EXPECT_EQ(errno, c.expected_errno);
  }
}

// A write that the system cuts short, here at a file size limit, fails
// even when the bytes sat in stdio's buffer until the file was closed.
TEST(save_buffer, a_write_cut_short_is_a_failure) {
  temp_dir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{50, 50};
    setrlimit(RLIMIT_FSIZE, &limit);
    const image buffer(100, 1);  // small enough to sit in stdio's buffer until close
    _exit(save_buffer(dir / "out.raw", buffer, 100) == 0 && errno == EFBIG ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

// Neither a load nor a save waits on a FIFO or writes into a device: both
// are refused at once, and the reason says why.
TEST(file_store, files_that_are_not_regular_are_refused_without_waiting) {
  temp_dir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  image slot;
  EXPECT_EQ(load_file(dir / "fifo", slot), 0);
  EXPECT_EQ(errno, not_regular_file_error);
  EXPECT_STREQ(load_failure_reason(errno), "not a regular file");
  const image buffer(100, 1);
  for (const std::string& path : {dir / "fifo", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(save_buffer(path, buffer, 100), 0);
    EXPECT_STREQ(save_failure_reason(path), "not a regular file");
  }
}

TEST(basename, is_the_text_after_the_last_slash) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"music/in/a.raw", "a.raw"}, {"a.raw", "a.raw"}, {"out/", ""},
               {"/abs/b.pcm", "b.pcm"},     {"", ""},           {"./c", "c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(basename(std::string(c.path)), c.name);
  }
}

TEST(byte_chunks, copy_at_the_frame_position_of_their_offset) {
  image input(4 * 11520);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  std::vector<std::uint8_t> frame(11520);
  EXPECT_EQ(read_chunk(input.data(), 2, 11520, frame.data()), 11520);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), input.begin() + 23040));

  // A chunk's position depends on its length: offset 3 of 1000 bytes is byte 3000.
  EXPECT_EQ(read_chunk(input.data(), 3, 1000, frame.data()), 1000);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 1000, input.begin() + 3000));

  image output(input.size() + 10, 0);
  EXPECT_EQ(save_chunk(output.data(), 1, 11520, frame.data()), 11520);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), output.begin() + 11520));
  EXPECT_EQ(output[11519], 0);
  EXPECT_EQ(output[23040], 0);
}

TEST(byte_chunks, empty_or_negative_sizes_copy_nothing) {
  std::uint8_t image_bytes[4] = {1, 2, 3, 4};
  std::uint8_t other[4] = {9, 9, 9, 9};
  for (const int size : {0, -1, -11520}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(read_chunk(image_bytes, 0, size, other), 0);
    EXPECT_EQ(save_chunk(image_bytes, 0, size, other), 0);
    EXPECT_EQ(image_bytes[0], 1);
    EXPECT_EQ(other[0], 9);
  }
}

}  // namespace
