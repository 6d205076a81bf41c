#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "portable/clock.h"
#include "portable/files.h"
#include "portable/sleep.h"
#include "portable/thread_name.h"

namespace fs = std::filesystem;
using namespace zarn::sys;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char name[] = "/tmp/zarn-portable-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Clock, NeverGoesBackAndCountsSleeps) {
  uint64_t a = monotonic_ticks();
  sleep_ms(2);
  uint64_t b = monotonic_ticks();
  EXPECT_GE(b - a, monotonic_frequency() * 2 / 1000);
  EXPECT_DOUBLE_EQ(ticks_to_seconds(int64_t(monotonic_frequency())), 1.0);
  EXPECT_LT(ticks_to_seconds(-5), 0.0);
}

TEST(Files, ReplaceWritesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  fs::path target = dir.path / "save.gci";
  ASSERT_TRUE(replace_file(target, bytes_of("old contents")));
  ASSERT_TRUE(replace_file(target, bytes_of("new")));
  EXPECT_EQ(read_file(target), bytes_of("new"));
  EXPECT_FALSE(fs::exists(dir.path / "save.gci.tmp"));
}

TEST(Files, FailedReplaceKeepsTheOldFileAndSaysWhy) {
  TempDir dir;
  fs::path target = dir.path / "keep";
  ASSERT_TRUE(replace_file(target, bytes_of("precious")));
  // A folder where the temporary file should go makes the write fail before the rename.
  fs::create_directory(dir.path / "keep.tmp");
  std::string error;
  EXPECT_FALSE(replace_file(target, bytes_of("lost"), &error));
  EXPECT_NE(error.find("keep.tmp"), std::string::npos);
  EXPECT_EQ(read_file(target), bytes_of("precious"));
  std::string missing_error;
  EXPECT_FALSE(replace_file(dir.path / "no" / "such" / "folder", bytes_of("x"), &missing_error));
  EXPECT_FALSE(missing_error.empty());
  EXPECT_EQ(read_file(dir.path / "absent"), std::nullopt);
}

TEST(Files, ExecutablePathNamesThisTest) {
  EXPECT_EQ(executable_path().filename(), "portable_test");
}

TEST(Threads, NamesAreCutToWhatTheSystemKeeps) {
  std::string seen;
  std::thread t([&] {
    set_current_thread_name("Corvane render worker");
    seen = current_thread_name();
  });
  t.join();
  EXPECT_EQ(seen, "Corvane render ");
}

TEST(Threads, PinningToAnAllowedProcessorSticks) {
  auto allowed = allowed_processors();
  ASSERT_FALSE(allowed.empty());
  std::atomic<int> where{-1};
  std::thread t([&] {
    if (pin_current_thread({allowed.back()})) where = current_processor();
  });
  t.join();
  EXPECT_EQ(where.load(), allowed.back());
  EXPECT_FALSE(pin_current_thread({}));
}
