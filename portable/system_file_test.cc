#include "portable/system_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "portable/testing/failing_read.h"
#include "portable/testing/temp_dir.h"

namespace zarn::sys {
namespace {

namespace fs = std::filesystem;

// Real files of each kind: one that fits, one longer than the buffer, an empty one, one that is
// not there, one whose reads fail, and one the kernel makes as it is read.
TEST(SystemFile, ReadsToTheEndOrTheBufferAndFailsOnAFailedRead) {
  zarn::testing::TempDir dir;
  const std::string empty = dir.path() + "/empty", ten = dir.path() + "/ten";
  std::ofstream(empty).flush();
  std::ofstream(ten) << "0123456789";
  const std::string pid = std::to_string(getpid()) + " (";
  const struct {
    const char* what;
    std::string path;
    size_t capacity;
    ssize_t result;
    std::string text;  // what `out` holds
  } cases[] = {
      {"a file that fits", ten, 64, 10, "0123456789"},
      {"a file longer than the buffer", ten, 5, 4, "0123"},
      {"a buffer of one byte", ten, 1, 0, ""},
      {"an empty file", empty, 64, 0, ""},
      {"no file", dir.path() + "/none", 64, -1, ""},
      {"a file whose reads fail", zarn::testing::kFailingReadFile, 64, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.path == zarn::testing::kFailingReadFile && !fs::exists(c.path)) continue;
    char out[256];
    std::memset(out, 'x', sizeof out);
    errno = 1234;
    const ssize_t n = read_system_file(c.path.c_str(), out, c.capacity);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(std::string(out), c.text);
  }
  // A file the kernel makes as it is read reports 0 bytes, and holds its line all the same.
  char stat[512];
  const ssize_t n = read_system_file("/proc/self/stat", stat, sizeof stat);
  EXPECT_GT(n, ssize_t(pid.size()));
  EXPECT_EQ(std::strlen(stat), size_t(n));
  EXPECT_EQ(std::string(stat).rfind(pid, 0), 0u) << stat;
}

TEST(SystemFile, TextAndFirstLine) {
  zarn::testing::TempDir dir;
  const std::string lines = dir.path() + "/lines", none = dir.path() + "/none";
  std::ofstream(lines) << "tsc \r\nsecond line\n";
  EXPECT_EQ(read_system_text(lines.c_str()), "tsc \r\nsecond line\n");
  EXPECT_EQ(read_system_text(lines.c_str(), 3), "tsc");
  EXPECT_EQ(read_system_line(lines.c_str()), "tsc");
  EXPECT_EQ(read_system_text(none.c_str()), std::nullopt);
  EXPECT_EQ(read_system_line(none.c_str()), "");
  const std::optional<std::string> status = read_system_text("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\nTracerPid:"), std::string::npos);
  if (fs::exists(zarn::testing::kFailingReadFile)) {
    EXPECT_EQ(read_system_text(zarn::testing::kFailingReadFile), std::nullopt);
    EXPECT_EQ(read_system_line(zarn::testing::kFailingReadFile), "");
  }
}

}  // namespace
}  // namespace zarn::sys
