#include "runtime/card/save_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "portable/files.h"
#include "portable/testing/temp_dir.h"
#include "runtime/log/log.h"
#include "runtime/log/log_capture.h"

namespace zarn::save {
namespace {

namespace fs = std::filesystem;

using zarn::testing::TempDir;

std::vector<uint8_t> version(int n, size_t size = 3000) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = uint8_t(n * 31 + i);
  return v;
}

std::vector<uint8_t> contents(const std::string& path) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(read_whole_file(path, kCardFileLimit, &out)) << path;
  return out;
}

TEST(SaveFault, SettingValues) {
  struct Case {
    const char* value;
    FaultMode mode;
    uint64_t victim;
    const char* line = nullptr;  // the number's refusal in the log, or null for none
  };
  const Case cases[] = {
      {nullptr, FaultMode::none, 1},         {"", FaultMode::none, 1},
      {"mid-write", FaultMode::mid_write, 1}, {"before-rename:3", FaultMode::before_rename, 3},
      {"mid-write:0", FaultMode::mid_write, 1}, {"rename", FaultMode::none, 1},
      {"mid-write:", FaultMode::mid_write, 1},
      {"mid-write:x", FaultMode::none, 1, "setting ZARN_SAVE_FAULT: \"x\" is not a number: no save is killed"},
      {"before-rename:-2", FaultMode::none, 1, "setting ZARN_SAVE_FAULT: \"-2\" is negative: no save is killed"},
      {"mid-write:18446744073709551617", FaultMode::none, 1,
       "setting ZARN_SAVE_FAULT: \"18446744073709551617\" is too large: no save is killed"},
      {"mid-write:0x10", FaultMode::none, 1, "setting ZARN_SAVE_FAULT: \"0x10\" is not a number: no save is killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    zarn::testing::LogCapture log;
    const FaultSetting s = parse_save_fault(c.value);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.victim, c.victim);
    EXPECT_EQ(log.count("setting ZARN_SAVE_FAULT"), c.line ? 1 : 0) << log.text();
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1) << log.text();
    }
  }
}

TEST(SafeWrite, ReplacesWholeAndLeavesNoTemporary) {
  reset_safe_writes_for_test();
  TempDir dir;
  const std::string target = dir / "a.gci";
  ASSERT_TRUE(safe_write(target, version(1).data(), 3000));
  ASSERT_TRUE(safe_write(target, version(2, 100).data(), 100));
  EXPECT_EQ(contents(target), version(2, 100));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_EQ(safe_write_stats().succeeded, 2u);
  // A folder that does not exist: the temporary file cannot be created.
  EXPECT_FALSE(safe_write(dir / "missing/b.gci", version(1).data(), 10));
  EXPECT_EQ(safe_write_stats().failed, 1u);
  EXPECT_FALSE(safe_write(dir / std::string(2100, 'n'), version(1).data(), 10));
}

TEST(SafeWrite, NeverWritesThroughWhatHoldsTheTemporaryName) {
  reset_safe_writes_for_test();
  TempDir dir;
  const std::string target = dir / "a.gci", victim = dir / "victim";
  ASSERT_TRUE(safe_write(victim, version(7).data(), 3000));
  fs::create_symlink(victim, target + ".tmp");
  ASSERT_TRUE(safe_write(target, version(1).data(), 3000));
  EXPECT_EQ(contents(victim), version(7));
  EXPECT_EQ(contents(target), version(1));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".tmp")));
}

// A save that is a symbolic link is written where the link leads: the link stays, the target
// gets the new save, the temporary file goes beside the target and is gone afterwards.
TEST(SafeWrite, WritesThroughSymbolicLinksToTheirTarget) {
  reset_safe_writes_for_test();
  struct Case {
    const char* name;
    const char* link_to;  // as stored in the link; "saves/" is the link's own folder
    const char* target;   // the file that must get the save
  };
  const Case cases[] = {
      {"absolute link", "@/elsewhere/real.gci", "elsewhere/real.gci"},
      {"relative link", "../elsewhere/real.gci", "elsewhere/real.gci"},
      {"link in the same folder", "real.gci", "saves/real.gci"},
      {"chain of links", "chain.gci", "elsewhere/real.gci"},
      {"dangling link", "../elsewhere/new.gci", "elsewhere/new.gci"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "saves");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere/real.gci") << "old";
    std::ofstream(dir / "saves/real.gci") << "old";
    fs::create_symlink(dir / "elsewhere/real.gci", dir / "saves/chain.gci");
    const std::string to = c.link_to[0] == '@' ? dir.path() + (c.link_to + 1) : c.link_to;
    const std::string save = dir / "saves/a.gci";
    fs::create_symlink(to, save);

    ASSERT_TRUE(safe_write(save, version(2).data(), 3000));
    EXPECT_TRUE(fs::is_symlink(save));
    EXPECT_EQ(fs::read_symlink(save), to);
    EXPECT_EQ(contents(dir / c.target), version(2));
    EXPECT_EQ(contents(save), version(2));
    for (const char* folder : {"saves", "elsewhere"}) {
      for (const auto& e : fs::directory_iterator(dir / folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
}

int g_renames = 0;
int g_rename_error = EACCES;
bool refusing_rename(const std::string&, const std::string&, int* error) {
  ++g_renames;
  *error = g_rename_error;
  return false;
}

// A save whose name leads to something that is no file: the write fails (the card reports an
// I/O error), and the FIFO, device node or folder stays exactly what it was.
TEST(SafeWrite, ASaveThatWouldNotLandInAFileFails) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& at)> make;  // false: cannot be made here
  } cases[] = {
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0600) == 0; }},
      {"a device node", [](const std::string& at) { return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"a folder", [](const std::string& at) { return fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    for (const bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (through_link ? " behind a link" : ""));
      TempDir dir;
      const std::string save = dir / "a.gci", thing = through_link ? dir / "thing" : save;
      if (!c.make(thing)) {
        std::printf("skipped (cannot be made here): %s\n", c.what);
        continue;
      }
      if (through_link) fs::create_symlink(thing, save);
      reset_safe_writes_for_test();
      const fs::file_type before = fs::symlink_status(thing).type();
      EXPECT_FALSE(safe_write(save, version(1).data(), 3000));
      EXPECT_EQ(safe_write_stats().failed, 1u);
      EXPECT_EQ(fs::symlink_status(thing).type(), before);
      EXPECT_EQ(fs::is_symlink(save), through_link);
      for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
}

TEST(SafeWrite, BusyTargetIsRetriedTenTimesThenLeftUnchanged) {
  reset_safe_writes_for_test();
  TempDir dir;
  const std::string target = dir / "a.gci";
  ASSERT_TRUE(safe_write(target, version(1).data(), 3000));
  set_rename_for_test(refusing_rename);
  for (const auto& [error, attempts] : {std::pair{EACCES, 10}, std::pair{EXDEV, 1}}) {
    g_renames = 0;
    g_rename_error = error;
    EXPECT_FALSE(safe_write(target, version(2).data(), 3000));
    EXPECT_EQ(g_renames, attempts);
    EXPECT_EQ(contents(target), version(1));
    EXPECT_FALSE(fs::exists(target + ".tmp"));
  }
  reset_safe_writes_for_test();
}

// What the kernel answers a write that cannot be done, with the text of its error in the line:
// a disk that is full (a 16 KiB file system of this process's own, where the machine lets a
// test mount one) and a file larger than the process may write (its file-size limit). Each case
// runs in a child, whose mounts and limits stay its own; the old file stays whole.
TEST(SafeWrite, AFailedWriteSaysTheErrorsText) {
  constexpr int kCannotBeMadeHere = 77, kChecksFailed = 1;
  struct Case {
    const char* what;
    // In the child: makes `folder` a place where a write of 64 KiB fails; false when it cannot.
    std::function<bool(const std::string& folder)> make;
    const char* line;
  };
  const Case cases[] = {
      {"a full disk",
       [](const std::string& folder) {
         return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
       },
       "(writing the temporary file, error 28: No space left on device): previous file unchanged"},
      {"a file past the size limit",
       [](const std::string&) {
         const rlimit limit{16384, RLIM_INFINITY};
         return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       "(writing the temporary file, error 27: File too large): previous file unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = dir / "saves", log = dir / "log.txt";
    fs::create_directory(folder);
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* out = std::fopen(log.c_str(), "w");
      zarn_log_reset_for_test(out);
      reset_safe_writes_for_test();
      if (!c.make(folder)) _exit(kCannotBeMadeHere);
      const std::string target = folder + "/a.gci";
      const auto big = version(2, 65536);
      const bool ok = safe_write(target, version(1).data(), 3000) && !safe_write(target, big.data(), big.size()) &&
                      contents(target) == version(1) && !fs::exists(target + ".tmp");
      std::fflush(out);
      _exit(ok ? 0 : kChecksFailed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotBeMadeHere) {
      std::printf("skipped (cannot be made here): %s\n", c.what);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail cleanly";
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("save: safe write of " + folder + "/a.gci failed " + c.line), std::string::npos) << text;
  }
}

TEST(SaveFolder, ListingOrphansFoldersAndMoves) {
  TempDir dir;
  for (const char* name : {"b.GCI", "a.gci", "x.gci.tmp", "A.GCI.TMP", ".gci.tmp", "a.tmp", "c.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  fs::create_directory(dir / "d.gci");
  std::vector<std::string> names;
  EXPECT_EQ(list_folder_files(dir.path(), ".gci", [&](const std::string& n, uint64_t size) {
              names.push_back(n);
              EXPECT_EQ(size, 1u);
            }),
            2);
  EXPECT_EQ(names, (std::vector<std::string>{"a.gci", "b.GCI"}));
  EXPECT_EQ(list_folder_files(dir / "missing", "", [](const std::string&, uint64_t) {}), 0);

  EXPECT_EQ(delete_orphan_temporaries(dir.path(), ".gci"), 2);
  EXPECT_FALSE(fs::exists(dir / "x.gci.tmp"));
  EXPECT_FALSE(fs::exists(dir / "A.GCI.TMP"));
  EXPECT_TRUE(fs::exists(dir / ".gci.tmp"));
  EXPECT_TRUE(fs::exists(dir / "a.tmp"));

  EXPECT_TRUE(zarn::sys::create_folders(dir / "p/q/r/"));

  EXPECT_FALSE(move_file(dir / "a.gci", dir / "b.GCI"));  // never replaces
  EXPECT_TRUE(move_file(dir / "a.gci", dir / "p/a.gci"));
  EXPECT_FALSE(fs::exists(dir / "a.gci"));
  EXPECT_TRUE(delete_file(dir / "p/a.gci"));
  EXPECT_TRUE(delete_file(dir / "p/a.gci"));  // already gone counts as deleted
}

// A child saves versions 1..kWrites of one file and is killed inside write `victim`:
// the file must hold exactly the version before the victim, and the next load removes
// the temporary file.
TEST(SafeWrite, KilledSavesNeverLoseOrCorruptTheFile) {
  constexpr int kWrites = 25;
  int points = 0;
  for (const char* mode : {"mid-write", "before-rename"}) {
    for (int victim = 1; victim <= kWrites; ++victim, ++points) {
      TempDir dir;
      const std::string target = dir / "save.gci";
      {
        std::ofstream out(target, std::ios::binary);
        const auto v0 = version(0);
        out.write(reinterpret_cast<const char*>(v0.data()), std::streamsize(v0.size()));
      }
      const pid_t pid = fork();
      if (pid == 0) {
        reset_safe_writes_for_test();
        setenv("ZARN_SAVE_FAULT", (std::string(mode) + ":" + std::to_string(victim)).c_str(), 1);
        for (int n = 1; n <= kWrites; ++n) {
          const auto v = version(n, 3000 + n);
          safe_write(target, v.data(), v.size());
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), kFaultExitCode) << mode << " " << victim;
      const int before = victim - 1;
      EXPECT_EQ(contents(target), before == 0 ? version(0) : version(before, 3000 + before)) << mode << " " << victim;
      ASSERT_TRUE(fs::exists(target + ".tmp"));
      const auto temp_size = fs::file_size(target + ".tmp");
      EXPECT_EQ(temp_size, std::string(mode) == "mid-write" ? (3000 + victim) / 2 : 3000 + victim);
      EXPECT_EQ(delete_orphan_temporaries(dir.path(), ".gci"), 1);
      EXPECT_FALSE(fs::exists(target + ".tmp"));
    }
  }
  EXPECT_EQ(points, 50);
}

}  // namespace
}  // namespace zarn::save
