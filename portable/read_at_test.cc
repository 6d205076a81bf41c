#include "portable/read_at.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zarn::sys {
namespace {

// A range inside the file is read whole; one past its end stops there without an error; a
// descriptor that cannot be read (a folder) gives the system's error; and each says why.
TEST(ReadAt, ReadsTheRangeAndSaysWhyItCameShort) {
  char name[] = "/tmp/read_at_test_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));

  std::vector<uint8_t> out(4000);
  int error = -1;
  EXPECT_EQ(read_at(fd, 5000, out.data(), out.size(), &error), out.size());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 5000, bytes.begin() + 9000), out);

  error = -1;
  EXPECT_EQ(read_at(fd, 8000, out.data(), out.size(), &error), 2000u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(short_read_reason(error, 10000), "the file now ends at byte 10000 (it has shrunk since it was opened)");
  close(fd);

  const int folder = open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(read_at(folder, 0, out.data(), out.size(), &error), 0u);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(short_read_reason(error, 0), "Is a directory");
  close(folder);
}

}  // namespace
}  // namespace zarn::sys
