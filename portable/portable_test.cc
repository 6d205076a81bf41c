#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "portable/clock.h"
#include "portable/files.h"
#include "portable/sleep.h"
#include "portable/testing/temp_dir.h"
#include "portable/thread_name.h"
#include "portable/tsc_clock.h"

namespace fs = std::filesystem;
using namespace zarn::sys;

namespace {

using zarn::testing::TempDir;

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

// The counter-to-time arithmetic on made-up readings: rates with fractions, readings far from
// the anchor (no overflow), readings before it.
TEST(Clock, CounterScaleConvertsWithoutOverflowOrGoingBack) {
  using namespace zarn::sys::detail;
  // 3 GHz: 30,000,000 ticks in 10 ms.
  TscScale s = make_tsc_scale(1000, 5000, 1000 + 30000000, 5000 + 10000000);
  EXPECT_EQ(tsc_to_ns(s, 1000), 5000u);
  EXPECT_NEAR(double(tsc_to_ns(s, 1000 + 3000000000ull)), 5000.0 + 1e9, 1.0);
  // A week of ticks at 3 GHz stays within a millisecond of the exact time.
  const uint64_t week = 7ull * 86400 * 3000000000ull;
  EXPECT_NEAR(double(tsc_to_ns(s, 1000 + week)), 5000.0 + 7.0 * 86400e9, 1e6);
  EXPECT_EQ(tsc_to_ns(s, 999), 5000u);   // before the anchor
  EXPECT_EQ(tsc_to_ns(s, 0), 5000u);
  // 2.4 GHz with the anchor near the top of the counter: the difference wraps, the time not.
  TscScale w = make_tsc_scale(~0ull - 100, 7, ~0ull - 100 + 24000000, 7 + 10000000);
  EXPECT_NEAR(double(tsc_to_ns(w, ~0ull - 100 + 2400000000ull)), 7.0 + 1e9, 1.0);
  uint64_t prev = 0;
  for (uint64_t t = 1000; t < 1000 + 1000000; t += 7) {
    uint64_t n = tsc_to_ns(s, t);
    ASSERT_GE(n, prev);
    prev = n;
  }
  EXPECT_EQ(make_tsc_scale(5, 0, 5, 100).mult, 0u);  // no rate from equal readings
}

TEST(Clock, NeverGoesBackOnAnyThread) {
  std::atomic<bool> back{false};
  auto reader = [&] {
    uint64_t prev = monotonic_ticks();
    for (int i = 0; i < 200000; ++i) {
      uint64_t now = monotonic_ticks();
      if (now < prev) back = true;
      prev = now;
    }
  };
  std::thread a(reader), b(reader);
  reader();
  a.join();
  b.join();
  EXPECT_FALSE(back);
}

TEST(Files, ReplaceWritesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  fs::path target = dir / "save.gci";
  ASSERT_TRUE(replace_file(target, bytes_of("old contents")));
  ASSERT_TRUE(replace_file(target, bytes_of("new")));
  EXPECT_EQ(read_file(target), bytes_of("new"));
  EXPECT_FALSE(fs::exists(dir / "save.gci.tmp"));
}

TEST(Files, FailedReplaceKeepsTheOldFileAndSaysWhy) {
  TempDir dir;
  fs::path target = dir / "keep";
  ASSERT_TRUE(replace_file(target, bytes_of("precious")));
  // A folder where the temporary file should go makes the write fail before the rename.
  fs::create_directory(dir / "keep.tmp");
  std::string error;
  EXPECT_FALSE(replace_file(target, bytes_of("lost"), &error));
  EXPECT_NE(error.find("keep.tmp"), std::string::npos);
  EXPECT_EQ(read_file(target), bytes_of("precious"));
  std::string missing_error;
  EXPECT_FALSE(replace_file(dir / "no/such/folder", bytes_of("x"), &missing_error));
  EXPECT_FALSE(missing_error.empty());
  EXPECT_EQ(read_file(dir / "absent"), std::nullopt);
}

TEST(Files, ReplaceNeverWritesThroughWhatHoldsTheTemporaryName) {
  TempDir dir;
  fs::path target = dir / "controls.ini", victim = dir / "victim";
  ASSERT_TRUE(replace_file(victim, bytes_of("untouched")));
  fs::create_symlink(victim, dir / "controls.ini.tmp");
  ASSERT_TRUE(replace_file(target, bytes_of("new")));
  EXPECT_EQ(read_file(victim), bytes_of("untouched"));
  EXPECT_EQ(read_file(target), bytes_of("new"));
  EXPECT_FALSE(fs::is_symlink(target));

  // A temporary file left by a crash is replaced, not appended to or kept.
  ASSERT_TRUE(replace_file(dir / "stale.tmp", bytes_of("left over by a crash")));
  ASSERT_TRUE(replace_file(dir / "stale", bytes_of("whole")));
  EXPECT_EQ(read_file(dir / "stale"), bytes_of("whole"));
  EXPECT_FALSE(fs::exists(dir / "stale.tmp"));
}

TEST(Files, ReplaceStepsTellWritingFromMoving) {
  TempDir dir;
  ReplaceOutcome no_folder = replace_file_steps(dir / "no/such/folder", bytes_of("x"));
  EXPECT_EQ(no_folder.failed, ReplaceOutcome::writing);
  EXPECT_EQ(no_folder.code, ENOENT);
  // A non-empty folder under the target's name takes the rename; the temporary file goes.
  fs::create_directories(dir / "busy/inside");
  ReplaceOutcome busy = replace_file_steps(dir / "busy", bytes_of("x"));
  EXPECT_EQ(busy.failed, ReplaceOutcome::moving);
  EXPECT_NE(busy.code, 0);
  EXPECT_FALSE(fs::exists(dir / "busy.tmp"));
}

TEST(Files, PendingFileGrowsUnderItsTemporaryNameAndAppearsWholeWhenCommitted) {
  TempDir dir;
  fs::path target = dir / "audio.wav";
  ASSERT_TRUE(replace_file(target, bytes_of("old recording")));
  PendingFile file;
  ASSERT_TRUE(file.open(target));
  EXPECT_EQ(file.append(bytes_of("HEAD-body")), 9u);
  ASSERT_TRUE(file.write_at(0, bytes_of("head")));
  EXPECT_EQ(file.append(bytes_of("+more")), 5u);
  // Until it is finished, the target keeps the old file and the new one is the temporary.
  EXPECT_EQ(read_file(target), bytes_of("old recording"));
  EXPECT_EQ(read_file(dir / "audio.wav.tmp"), bytes_of("head-body+more"));
  ASSERT_TRUE(file.truncate(9));
  EXPECT_EQ(file.append(bytes_of("!")), 1u);
  ASSERT_TRUE(file.commit());
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(read_file(target), bytes_of("head-body!"));
  EXPECT_FALSE(fs::exists(dir / "audio.wav.tmp"));
}

TEST(Files, PendingFileLeftUnfinishedIsRemovedAndNeverWritesThroughALink) {
  TempDir dir;
  fs::path victim = dir / "victim";
  ASSERT_TRUE(replace_file(victim, bytes_of("untouched")));
  fs::create_symlink(victim, dir / "cap.wav.tmp");
  {
    PendingFile file;
    ASSERT_TRUE(file.open(dir / "cap.wav"));
    EXPECT_EQ(file.append(bytes_of("abandoned")), 9u);
  }
  EXPECT_EQ(read_file(victim), bytes_of("untouched"));
  EXPECT_FALSE(fs::exists(dir / "cap.wav.tmp"));
  EXPECT_FALSE(fs::exists(dir / "cap.wav"));

  PendingFile nowhere;
  std::string error;
  EXPECT_FALSE(nowhere.open(dir / "no/such/folder/x.wav", &error));
  EXPECT_NE(error.find("x.wav.tmp"), std::string::npos);
  EXPECT_EQ(nowhere.append(bytes_of("x")), 0u);
  EXPECT_FALSE(nowhere.commit());
}

TEST(Files, PendingFileThatCannotBeMovedStaysUnderItsTemporaryName) {
  TempDir dir;
  fs::create_directories(dir / "busy/inside");
  PendingFile file;
  ASSERT_TRUE(file.open(dir / "busy"));
  EXPECT_EQ(file.append(bytes_of("kept")), 4u);
  std::string error;
  EXPECT_FALSE(file.commit(&error));
  EXPECT_NE(error.find("busy.tmp"), std::string::npos);
  EXPECT_EQ(read_file(dir / "busy.tmp"), bytes_of("kept"));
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
