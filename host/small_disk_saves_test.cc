// The real program (Dawn on lavapipe, headless) with its user and data folders on one small file
// system: a tmpfs in a mount namespace of the test's own, which only root with CAP_SYS_ADMIN can
// make. Three runs in a row each save (the card's and the game's success lines, both .gci files
// present and whole) and leave the caches' write-ahead logs small: on 2 MiB, fresh and as an
// older build left it (full, most of it a Dawn cache's log that no checkpoint had given back);
// and on a disk a little above the room the caches keep free for the saves, where they write
// until a write could take it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "platform/gx/cache_room.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::be32;
using zarn::testing::bytes_of;
using zarn::testing::count_of;
using zarn::testing::quote;
using zarn::testing::required_env;

constexpr uint64_t kGciSize = 8192 + 64;  // one block and its entry
constexpr const char* kCaches[] = {"dawn_cache.db", "pipeline_cache.db"};

// A tmpfs of `size` bytes at `at` for the life of the object, in a mount namespace that this
// process makes its own first (the mounts go with it, whatever ends the test). `problem` says why
// none could be made.
struct SmallDisk {
  SmallDisk(const fs::path& folder, uint64_t size) : at(folder) {
    static std::string namespace_problem = [] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounting a small file system takes root with CAP_SYS_ADMIN (") + std::strerror(errno) + ")";
      return std::string();
    }();
    problem = namespace_problem;
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(size);
    if (problem.empty() && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
      problem = std::string("no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    mounted = problem.empty();
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  uint64_t free() const {
    struct statvfs st {};
    return ::statvfs(at.c_str(), &st) == 0 ? uint64_t{st.f_bavail} * st.f_frsize : 0;
  }
  fs::path at;
  std::string problem;
  bool mounted = false;
};

uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The disk as an older build left it: a Dawn cache whose log filled it, never checkpointed into
// the file (no room was left to do so).
void fill_with_a_cache_log(const fs::path& data) {
  fs::create_directories(data);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data / "dawn_cache.db").c_str(), &db), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "CREATE TABLE corvane_schema(value INTEGER); INSERT INTO corvane_schema VALUES (4);"
                         "CREATE TABLE cache (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL, size INTEGER NOT "
                         "NULL, compressed INTEGER NOT NULL, checksum INTEGER NOT NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  while (sqlite3_exec(db, "INSERT INTO cache VALUES (randomblob(16), randomblob(20000), 20000, 0, 0)", nullptr, nullptr,
                      nullptr) == SQLITE_OK) {
  }
  sqlite3_close(db);
}

class SmallDiskSaves : public ::testing::Test {
 protected:
  // The title's whole run on the cycle clock, drawn by Dawn, with both folders on `disk`.
  zarn::testing::Outcome run_title(const fs::path& disk, const std::string& name) {
    const fs::path out = fs::path(scratch.path()) / name;
    fs::create_directories(out);
    return zarn::testing::run_program(
        "timeout",
        std::to_string(zarn::testing::kTitleRunLimitSeconds) + " " + quote(required_env("TAMBLIN")) + " --disc " +
            quote(required_env("TITLE_DISC")) + " --clock cycles",
        out.string(),
        "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan SDL_VIDEODRIVER=offscreen ZARN_USER_DIR=" +
            quote((disk / "user").string()) + " ZARN_DATA_DIR=" + quote((disk / "data").string()));
  }
  zarn::testing::TempFolder scratch;
};

TEST_F(SmallDiskSaves, ThreeRunsInARowEachSaveAndTheCacheLogsStaySmall) {
  struct Case {
    const char* name;
    uint64_t size;
    std::function<void(const fs::path& disk)> prepare;
    std::string first_run_says;  // in the first run's log
  };
  const std::string room =
      fmt::format("{:.1f} MiB kept free for the saves", static_cast<double>(corvane::sqlite::kSaveRoom) / (1 << 20));
  const Case cases[] = {
      {"2 MiB", uint64_t{2} << 20, nullptr, room + "): the run goes on without it"},
      {"2 MiB, full of an older build's cache log", uint64_t{2} << 20,
       [](const fs::path& disk) { fill_with_a_cache_log(disk / "data"); },
       "dawn_cache.db' cannot be used (its disk has 0.0 MiB free, less than the " + room +
           "; its files are removed to give their space back)"},
      {"a little above the room kept for the saves", corvane::sqlite::kSaveRoom + (512 << 10), nullptr, room + "): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disk = fs::path(scratch.path()) / "disk";
    const SmallDisk mounted(disk, c.size);
    if (!mounted.problem.empty()) GTEST_SKIP() << mounted.problem;
    if (c.prepare) c.prepare(disk);
    if (c.prepare) ASSERT_LT(mounted.free(), uint64_t{64} << 10) << "the disk is not full";
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("run " + std::to_string(n));
      const zarn::testing::Outcome r = run_title(disk, std::to_string(n));
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(count_of(r.out, "card: saved run " + std::to_string(n) + ": 0\n"), 1) << r.out;
      EXPECT_EQ(count_of(r.out, "game: state of run " + std::to_string(n) + " saved: 0\n"), 1) << r.out;
      EXPECT_EQ(count_of(r.err, "No space left on device"), 0) << r.err;
      if (n == 1) EXPECT_GE(count_of(r.err, c.first_run_says), 1) << r.err;
      // Both files whole: one block with its entry; the save holds this run's number.
      for (const char* file : {zarn::testing::kTitleSave, zarn::testing::kTitleGameFile})
        EXPECT_EQ(size_or_zero(disk / "user" / "saves" / file), kGciSize) << file;
      const std::vector<uint8_t> save = bytes_of(disk / "user" / "saves" / zarn::testing::kTitleSave);
      if (save.size() == kGciSize) {
        EXPECT_EQ(std::string(save.begin() + 64, save.begin() + 68), "ZTTS");
        EXPECT_EQ(be32(save, 68), static_cast<uint32_t>(n));
      }
      for (const char* cache : kCaches)
        EXPECT_LE(size_or_zero(disk / "data" / (std::string(cache) + "-wal")), corvane::sqlite::kLogLimit) << cache;
    }
  }
}

}  // namespace
