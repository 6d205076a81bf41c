#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "portable/clock.h"
#include "portable/files.h"
#include "portable/open_file_limit.h"
#include "portable/output_file.h"
#include "portable/sleep.h"
#include "portable/testing/failing_read.h"
#include "portable/testing/temp_dir.h"
#include "portable/thread_name.h"
#include "portable/thread_start.h"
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
  // A folder under the target's name is never replaced: refused before anything is written.
  fs::create_directories(dir / "busy/inside");
  ReplaceOutcome busy = replace_file_steps(dir / "busy", bytes_of("x"));
  EXPECT_EQ(busy.failed, ReplaceOutcome::writing);
  EXPECT_EQ(busy.code, EINVAL);
  EXPECT_EQ(busy.error, (dir / "busy") + " is a folder, not a file: it is left alone");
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
  PendingFile file;
  ASSERT_TRUE(file.open(dir / "busy"));
  EXPECT_EQ(file.append(bytes_of("kept")), 4u);
  // Something that is no file took the name while the file grew: it is not replaced.
  fs::create_directories(dir / "busy/inside");
  std::string error;
  EXPECT_FALSE(file.commit(&error));
  EXPECT_NE(error.find("busy.tmp"), std::string::npos);
  EXPECT_NE(error.find("is a folder"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "busy/inside"));
  EXPECT_EQ(read_file(dir / "busy.tmp"), bytes_of("kept"));
}

TEST(Files, GrowingFileGrowsAtItsNameAndIsWholeAtEveryStep) {
  TempDir dir;
  const fs::path target = dir / "audio.wav";
  ASSERT_TRUE(replace_file(target, bytes_of("an older, longer recording")));
  GrowingFile file;
  ASSERT_TRUE(file.open(target));
  EXPECT_EQ(read_file(target), bytes_of("")) << "the older file is emptied";
  EXPECT_EQ(file.append(bytes_of("HEAD-body")), 9u);
  EXPECT_EQ(read_file(target), bytes_of("HEAD-body"));
  ASSERT_TRUE(file.write_at(0, bytes_of("head")));
  EXPECT_EQ(file.append(bytes_of("+more")), 5u);
  EXPECT_EQ(read_file(target), bytes_of("head-body+more"));
  ASSERT_TRUE(file.truncate(9));
  EXPECT_EQ(file.append(bytes_of("!")), 1u);
  ASSERT_TRUE(file.close());
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.close());
  EXPECT_EQ(read_file(target), bytes_of("head-body!"));
  EXPECT_FALSE(fs::exists(dir / "audio.wav.tmp"));

  GrowingFile nowhere;
  std::string error;
  EXPECT_FALSE(nowhere.open(dir / "no/such/folder/x.wav", &error));
  EXPECT_EQ(error.rfind("cannot create " + (dir / "no/such/folder/x.wav") + ": ", 0), 0u) << error;
  EXPECT_EQ(nowhere.append(bytes_of("x")), 0u);
  EXPECT_FALSE(nowhere.write_at(0, bytes_of("x")));
}

// Every kind of thing that can stand where the program expects a file, read and written.
// Device nodes are made inside the test's folder (the null and zero devices), never the
// system's own; where the system refuses to make them, those rows are skipped.
TEST(Files, OnlyRegularFilesAreReadAndReplaced) {
  TempDir dir;
  const fs::path name = dir / "named";
  const auto device = [&](const fs::path& at, unsigned minor) {
    return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0;
  };
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here, skipped
    int read_code;               // 0: read as "old"
    const char* write_error;     // nullptr: the write lands; else what the refusal says
    const char* lands_in;        // the name that holds the new bytes after a write
  } cases[] = {
      {"a regular file", [&] { return replace_file(name, bytes_of("old")); }, 0, nullptr, "named"},
      {"nothing", [&] { return true; }, ENOENT, nullptr, "named"},
      {"a folder", [&] { return fs::create_directory(name); }, EISDIR, " is a folder, not a file: it is left alone", nullptr},
      {"a FIFO", [&] { return mkfifo(name.c_str(), 0600) == 0; }, EINVAL, " is a FIFO, not a file: it is left alone",
       nullptr},
      {"a device", [&] { return device(name, 5); }, EINVAL, " is a device, not a file: it is left alone", nullptr},
      {"a link to a file", [&] {
         fs::create_symlink("target", name);
         return replace_file(dir / "target", bytes_of("old"));
       }, 0, nullptr, "target"},
      {"a link to nothing", [&] { return fs::create_symlink("target", name), true; }, ENOENT, nullptr, "target"},
      {"a link to a device", [&] { return fs::create_symlink("dev", name), device(dir / "dev", 3); }, EINVAL,
       " is a symbolic link to ", nullptr},
      {"a link loop", [&] { return fs::create_symlink("named", name), true; }, ELOOP,
       " is a symbolic link that leads nowhere (a loop): it is left alone", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* leftover : {"named", "target", "dev", "target.tmp", "named.tmp"}) fs::remove_all(dir / leftover);
    if (!c.make()) {
      std::printf("skipped (cannot be made here): %s\n", c.what);
      continue;
    }
    std::string error;
    int code = 0;
    const auto read = read_file(name, 100, &error, &code);
    EXPECT_EQ(code, c.read_code) << error;
    if (c.read_code == 0) {
      EXPECT_EQ(read, bytes_of("old"));
    } else if (c.read_code == EISDIR || c.read_code == EINVAL) {
      EXPECT_NE(error.find(" is a"), std::string::npos) << error;
    }

    ReplaceOutcome replaced = replace_file_steps(name, bytes_of("new"));
    PendingFile pending;
    std::string pending_error;
    const bool opened = pending.open(name, &pending_error);
    if (c.write_error) {
      EXPECT_FALSE(replaced);
      EXPECT_EQ(replaced.code, EINVAL);
      EXPECT_EQ(replaced.error.rfind(name.string(), 0), 0u) << replaced.error;
      EXPECT_NE(replaced.error.find(c.write_error), std::string::npos) << replaced.error;
      EXPECT_FALSE(opened);
      EXPECT_EQ(pending_error, replaced.error);
      // Nothing was replaced and no temporary file stays.
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(name)));
      EXPECT_FALSE(fs::exists(dir / "named.tmp"));
    } else {
      EXPECT_TRUE(replaced) << replaced.error;
      EXPECT_EQ(read_file(dir / c.lands_in), bytes_of("new"));
      if (std::string(c.lands_in) != "named") {
        EXPECT_TRUE(fs::is_symlink(name));  // the link stays
      }
      ASSERT_TRUE(opened) << pending_error;
      pending.discard();
    }
    // In place: the file reached is emptied and grows there; what is no file is left alone.
    GrowingFile growing;
    std::string growing_error;
    const bool growing_opened = growing.open(name, &growing_error);
    if (c.write_error) {
      EXPECT_FALSE(growing_opened);
      EXPECT_EQ(growing_error, replaced.error);
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(name)));
    } else {
      ASSERT_TRUE(growing_opened) << growing_error;
      EXPECT_EQ(growing.path(), dir / c.lands_in);
      EXPECT_EQ(read_file(dir / c.lands_in), bytes_of(""));
      EXPECT_EQ(growing.append(bytes_of("grown")), 5u);
      EXPECT_TRUE(growing.close());
      EXPECT_EQ(read_file(dir / c.lands_in), bytes_of("grown"));
      if (std::string(c.lands_in) != "named") {
        EXPECT_TRUE(fs::is_symlink(name));
      }
    }
  }
}

TEST(Files, ReadsAreBoundedByTheCaller) {
  TempDir dir;
  ASSERT_TRUE(replace_file(dir / "ten", bytes_of("0123456789")));
  EXPECT_EQ(read_file(dir / "ten", 10), bytes_of("0123456789"));
  std::string error;
  int code = 0;
  EXPECT_EQ(read_file(dir / "ten", 9, &error, &code), std::nullopt);
  EXPECT_EQ(code, EFBIG);
  EXPECT_EQ(error, (dir / "ten") + " is larger than 9 bytes");
  // A descriptor from open_for_reading blocks again as a plain file does.
  const int fd = open_for_reading(dir / "ten");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

// A read that fails half-way is an error, never the end of the file: the kernel's files of a
// network device without a link speed say "Invalid argument" when read, and that is what the
// readers report.
TEST(Files, AFailedReadIsReportedNotTakenForTheEnd) {
  const fs::path path = zarn::testing::kFailingReadFile;
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not here";
  struct Reader {
    const char* what;
    std::function<std::optional<std::vector<uint8_t>>(std::string*, int*)> read;
  } readers[] = {
      {"read_file", [&](std::string* e, int* c) { return read_file(path, 8192, e, c); }},
      {"read_file_prefix", [&](std::string* e, int* c) {
         uint64_t size = 0;
         return read_file_prefix(path, 100, &size, e, c);
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    std::string error;
    int code = 0;
    EXPECT_EQ(r.read(&error, &code), std::nullopt);
    EXPECT_EQ(code, EINVAL);
    EXPECT_EQ(error, "cannot read " + path.string() + ": Invalid argument");
  }
}

// The error texts name their paths escaped, so that a line quoting one shows a user's path with
// a newline and a terminal command in it as text, whichever step failed.
TEST(Files, ErrorTextsShowTheirPathsEscaped) {
  TempDir dir;
  const std::string folder = dir / "d\n[platform] forged\x1b[2J";
  const std::string shown = dir.path() + "/d\\x0a[platform] forged\\x1b[2J";
  ASSERT_TRUE(fs::create_directory(folder));
  ASSERT_TRUE(fs::create_directory(folder + "/sub"));
  ASSERT_TRUE(replace_file(folder + "/ten", bytes_of("0123456789")));
  fs::create_symlink("loop", folder + "/loop");
  fs::create_symlink(folder + "/sub", folder + "/link");
  const auto read_error = [](const std::string& path, uint64_t max_bytes) {
    std::string e;
    read_file(path, max_bytes, &e);
    return e;
  };
  struct Case {
    const char* what;
    std::function<std::string()> error;
    std::string expected;  // "%" stands for the folder as shown
  } cases[] = {
      {"a read of a missing file",
       [&] { return read_error(folder + "/missing", 100); },
       "cannot open %/missing: No such file or directory"},
      {"a read of a folder",
       [&] { return read_error(folder + "/sub", 100); },
       "%/sub is a folder, not a file"},
      {"a read past the bound",
       [&] { return read_error(folder + "/ten", 9); },
       "%/ten is larger than 9 bytes"},
      {"a write to a link loop",
       [&] { return replace_file_steps(folder + "/loop", bytes_of("x")).error; },
       "%/loop is a symbolic link that leads nowhere (a loop): it is left alone"},
      {"a write through a link to a folder",
       [&] { return replace_file_steps(folder + "/link", bytes_of("x")).error; },
       "%/link is a symbolic link to %/sub, a folder, not a file: it is left alone"},
      {"a write into a missing folder",
       [&] { return replace_file_steps(folder + "/no/x", bytes_of("x")).error; },
       "cannot create %/no/x.tmp: No such file or directory"},
      {"a move of a missing file",
       [&] {
         std::string e;
         move_replace(folder + "/absent", folder + "/moved", &e);
         return e;
       },
       "cannot move %/absent to %/moved: No such file or directory"},
      {"a recording whose name a folder took",
       [&] {
         PendingFile file;
         std::string e;
         if (!file.open(folder + "/rec", &e)) return e;
         fs::create_directory(folder + "/rec");
         file.commit(&e);
         return e;
       },
       "%/rec is a folder, not a file: it is left alone (the recording stays under %/rec.tmp)"},
      {"a file grown in a missing folder",
       [&] {
         GrowingFile file;
         std::string e;
         file.open(folder + "/no/x.wav", &e);
         return e;
       },
       "cannot create %/no/x.wav: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = c.expected;
    for (size_t at = 0; (at = expected.find('%', at)) != std::string::npos; at += shown.size())
      expected.replace(at, 1, shown);
    EXPECT_EQ(c.error(), expected);
  }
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

// A folder is made with the folders above it; what cannot be one says why, with the error of the
// step that failed rather than of a last look at the path.
TEST(Files, FoldersAreMadeWithTheirParentsOrRefusedWithTheSystemsError) {
  TempDir dir;
  ASSERT_TRUE(replace_file(dir / "file", std::vector<uint8_t>{'x'}));
  fs::create_symlink("loop", dir / "loop");
  const struct {
    fs::path path;
    int code;
  } cases[] = {
      {dir / "p/q/r/", 0},
      {dir / "p/q", 0},
      {dir / "file", ENOTDIR},
      {dir / "file/", ENOTDIR},
      {dir / "file/sub/", ENOTDIR},
      {dir / "loop/sub", ELOOP},
      {"", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int code = -1;
    EXPECT_EQ(create_folders(c.path, &code), c.code == 0);
    EXPECT_EQ(code, c.code) << strerror(code);
  }
  EXPECT_TRUE(fs::is_directory(dir / "p/q/r"));
}

// A process that has used up its descriptors can open no file, however readable or writable the
// file is: the refusal says so, not that the file is unreadable. In a child whose limit is the
// number of descriptors it holds; it sends both lines back through a pipe opened before.
TEST(Files, AnOpenWithoutADescriptorLeftSaysSo) {
  TempDir dir;
  const fs::path file = dir / "readable";
  ASSERT_TRUE(replace_file(file, std::vector<uint8_t>{'x'}));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const int lowest_free = dup(ends[1]);
    close(lowest_free);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(lowest_free);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(1);
    std::string read_problem, write_problem;
    bool stopped = false;
    const bool read = read_input_file(file, 9, &read_problem).has_value();
    std::FILE* written = open_output_file(dir / "new", "SETTING", &stopped, &write_problem);
    const std::string said = read_problem + "\n" + write_problem + "\n";
    _exit(!read && !written && write(ends[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 2);
  }
  close(ends[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_EQ(said, "not opened (Too many open files)\nnot opened (Too many open files)\n");
}

// In a child under a limit of its own: what is free is counted against the limit, and nothing
// the count opened stays open.
TEST(OpenFileLimit, TheDescriptorsFreeAreCountedAgainstTheLimit) {
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int lowest_free = dup(0);
    close(lowest_free);
    limit.rlim_cur = rlim_t(lowest_free + 8);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    std::vector<int> held;
    for (int fd; (fd = open("/", O_PATH)) >= 0;) held.push_back(fd);
    const int free_now = int(held.size());
    for (const int fd : held) close(fd);
    if (free_now < 2) _exit(11);
    if (out_of_descriptors() || fewer_descriptors_free_than(free_now)) _exit(12);
    if (!fewer_descriptors_free_than(free_now + 1)) _exit(13);
    if (fewer_descriptors_free_than(free_now)) _exit(14);  // the count gave back what it opened
    held.clear();
    for (int fd; (fd = open("/", O_PATH)) >= 0;) held.push_back(fd);
    if (!out_of_descriptors() || !fewer_descriptors_free_than(1)) _exit(15);
    if (open_file_limit() != uint64_t(lowest_free + 8)) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed: see the _exit codes above";
}

// A thread the system cannot start leaves the system's error for the caller's line, as the other
// calls of the layer do (the thread calls return it instead of setting errno): a stack no
// address space holds.
TEST(Threads, AThreadThatCannotStartLeavesTheSystemsError) {
  errno = 0;
  const auto nothing = [](void*) {};
  EXPECT_FALSE(start_detached_thread(size_t(1) << 60, "too large", nothing, nullptr));
  EXPECT_EQ(errno, EAGAIN) << strerror(errno);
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

// One wording for every refused file, read or written, with the system's reason: what the path
// is (not a regular file, a link loop), and what the system said. An output stream may go to a
// character device; its writes then fail or not as the device has it. Rows that need a user whom
// permissions bind are skipped for root, whom they do not.
TEST(Files, ARefusedFileIsWordedByWhatItIs) {
  TempDir dir;
  const fs::path name = dir / "named";
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<fs::path()> make;  // the path to use; empty: cannot be made here, skipped
    const char* read;                // what a read of it says (nullptr: it is read)
    const char* write;               // what a write of it says (nullptr: it is written)
  } cases[] = {
      {"nothing", [&] { return name; }, "not found (No such file or directory)", nullptr},
      {"a folder", [&] { return fs::create_directory(name), name; }, "not a regular file (a folder)",
       "not a regular file (a folder)"},
      {"a FIFO (read)", [&] { return mkfifo(name.c_str(), 0600) == 0 ? name : fs::path(); },
       "not a regular file (a FIFO)", nullptr},
      {"/dev/full", [&] { return fs::path("/dev/full"); }, "not a regular file (a device)", nullptr},
      {"a link loop", [&] { return fs::create_symlink("named", name), name; },
       "a link loop (Too many levels of symbolic links)", "a link loop (Too many levels of symbolic links)"},
      {"a link to a folder", [&] { return fs::create_directory(dir / "sub"), fs::create_symlink("sub", name), name; },
       "not a regular file (a folder)", "not a regular file (a folder)"},
      {"in a folder that does not exist", [&] { return fs::path(dir / "no/such"); }, "not found (No such file or directory)",
       "cannot be created (No such file or directory)"},
      {"a file larger than the bound", [&] { return replace_file(name, bytes_of("0123456789")), name; },
       "larger than 9 bytes", nullptr},
      {"an unreadable file",
       [&] { return root ? fs::path() : (replace_file(name, bytes_of("x")), chmod(name.c_str(), 0), name); },
       "not readable (Permission denied)", "not writable (Permission denied)"},
      {"in a read-only folder",
       [&] { return root ? fs::path() : (fs::create_directory(dir / "ro"), chmod((dir / "ro").c_str(), 0500), fs::path(dir / "ro/x")); },
       "not found (No such file or directory)", "not writable (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* leftover : {"named", "sub", "ro"}) {
      chmod((dir / leftover).c_str(), 0700);
      fs::remove_all(dir / leftover);
    }
    const fs::path path = c.make();
    if (path.empty()) {
      std::printf("skipped (permissions do not bind root): %s\n", c.what);
      continue;
    }
    std::string problem;
    const auto bytes = read_input_file(path, 9, &problem);
    if (c.read) {
      EXPECT_FALSE(bytes);
      EXPECT_EQ(problem, c.read);
      EXPECT_FALSE(input_file_usable(path, &problem) && std::string(c.read).rfind("larger", 0) != 0);
    } else {
      EXPECT_TRUE(bytes) << problem;
    }
    if (std::string(c.what) == "a FIFO (read)") continue;  // a write waits for its reader
    bool stopped = false;
    problem.clear();
    std::FILE* file = open_output_file(path, "SETTING", &stopped, &problem);
    EXPECT_FALSE(stopped);
    if (c.write) {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(problem, c.write);
    } else {
      EXPECT_NE(file, nullptr) << problem;
      if (file) std::fclose(file);
    }
  }
}
