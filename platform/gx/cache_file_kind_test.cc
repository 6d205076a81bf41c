// What stands under a cache database's name when it is no file of its own: a link (to a file
// elsewhere, or to a device node), a folder, a FIFO, a device node, or the same in place of its
// write-ahead log. Each is refused before SQLite opens anything, with one warning; the cache is
// off for the run and nothing is written beside the link's target or into the node. The
// read-only seed beside the program takes only a regular file: a FIFO there is refused at once
// instead of waiting for a writer. Device nodes are made in the test's folder, never the system's.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/gfx/test_support.h"
#include "platform/gx/blob_cache.h"
#include "platform/gx/pipeline_cache.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gfx {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;

class CacheFileKind : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(&testing::capture, 0);
    testing::log_lines().clear();
  }
  void TearDown() override { log::configure(nullptr, 2); }
};

// Every name in `folder` (not following links), for "nothing was written beside it".
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CacheFileKind, ADatabaseThatIsNoFileOfItsOwnIsLeftAloneAndTheRunGoesOnUncached) {
  struct Case {
    const char* what;
    const char* suffix;  // "" the database, "-wal" its write-ahead log
    std::function<bool(const fs::path& at, const fs::path& elsewhere)> make;
    const char* kind;
  } cases[] = {
      {"a link to a file elsewhere", "", [](const fs::path& at, const fs::path& elsewhere) {
         std::ofstream(elsewhere / "real.db");
         fs::create_symlink(elsewhere / "real.db", at);
         return true;
       }, "a symbolic link"},
      {"a link to a device node", "", [](const fs::path& at, const fs::path& elsewhere) {
         if (mknod((elsewhere / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return false;
         fs::create_symlink(elsewhere / "null", at);
         return true;
       }, "a symbolic link"},
      {"a folder", "", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); }, "a folder"},
      {"a FIFO", "", [](const fs::path& at, const fs::path&) { return mkfifo(at.c_str(), 0600) == 0; }, "a FIFO"},
      {"a device node", "", [](const fs::path& at, const fs::path&) {
         return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       }, "a device"},
      {"a link as the write-ahead log", "-wal", [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "log", at);
         return true;
       }, "a symbolic link"},
  };
  for (const Case& c : cases) {
    for (const bool blob : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (blob ? " (dawn_cache.db)" : " (pipeline_cache.db)"));
      TempDir dir("cache-kind"), elsewhere("cache-elsewhere");
      const fs::path db = fs::path(dir.path()) / (blob ? gpu::cache::kBlobCacheFile : kPipelineCacheFile);
      fs::path at = db;
      at += c.suffix;
      if (!c.make(at, elsewhere.path())) {
        std::printf("skipped (cannot be made here): %s\n", c.what);
        continue;
      }
      const fs::file_type before = fs::symlink_status(at).type();
      const std::vector<std::string> names_before = names_in(dir.path()), elsewhere_before = names_in(elsewhere.path());
      testing::log_lines().clear();
      if (blob) {
        gpu::cache::BlobCache cache(dir.path(), 20);
        EXPECT_FALSE(cache.open());
        EXPECT_TRUE(cache.disabled());
        const uint8_t key[4] = {1, 2, 3, 4}, value[4] = {5, 6, 7, 8};
        cache.store_blob(key, sizeof key, value, sizeof value);  // a disabled cache takes nothing
        EXPECT_EQ(cache.load_blob(key, sizeof key, nullptr, 0), 0u);
      } else {
        PipelineCache cache;
        PipelineCache::Options options;
        options.cache_dir = dir.path();
        options.busy_timeout_ms = 20;
        EXPECT_FALSE(cache.open(options));
        EXPECT_FALSE(cache.enabled());
      }
      int warnings = 0;
      for (const std::string& line : testing::log_lines()) warnings += line.find(" is " + std::string(c.kind)) != std::string::npos;
      EXPECT_EQ(warnings, 1) << ::testing::PrintToString(testing::log_lines());
      EXPECT_TRUE(testing::logged("not a file: it is left alone")) << ::testing::PrintToString(testing::log_lines());
      EXPECT_EQ(fs::symlink_status(at).type(), before);
      EXPECT_EQ(names_in(dir.path()), names_before);
      EXPECT_EQ(names_in(elsewhere.path()), elsewhere_before) << "written beside the link's target";
    }
  }
}

TEST_F(CacheFileKind, ASeedThatIsAFifoIsRefusedWithoutWaiting) {
  TempDir dir("cache-kind"), resources("cache-seed");
  ASSERT_EQ(mkfifo((fs::path(resources.path()) / kPipelineCacheSeedFile).c_str(), 0600), 0);
  PipelineCache cache;
  PipelineCache::Options options;
  options.cache_dir = dir.path();
  options.resource_dir = resources.path();
  options.busy_timeout_ms = 20;
  EXPECT_TRUE(cache.open(options));  // the cache itself is fine: only the seed is skipped
  EXPECT_EQ(cache.seed_counts().merged, 0u);
  EXPECT_TRUE(testing::logged("initial_pipeline_cache.db' is a FIFO, not a file: it is left alone"))
      << ::testing::PrintToString(testing::log_lines());
  cache.shutdown();
}

// A cache whose file cannot grow (a full disk; here the process's file size limit) is said in one
// line with the system's reason, and no line of a failed step comes before it.
TEST_F(CacheFileKind, AFileThatCannotGrowGivesOneLinePerCacheWithTheReason) {
  for (const bool blob : {false, true}) {
    SCOPED_TRACE(blob ? "dawn_cache.db" : "pipeline_cache.db");
    TempDir dir("cache-kind");
    testing::log_lines().clear();
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit none{0, kept.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    bool opened = true;
    if (blob) {
      gpu::cache::BlobCache cache(dir.path(), 20);
      opened = cache.open();
    } else {
      PipelineCache cache;
      PipelineCache::Options options;
      options.cache_dir = dir.path();
      options.busy_timeout_ms = 20;
      opened = cache.open(options);
    }
    setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(opened);
    const auto& lines = testing::log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("debug: ", 0) != 0; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(testing::logged("cannot be used (File too large): the run goes on without it"))
        << ::testing::PrintToString(testing::log_lines());
  }
}

}  // namespace
}  // namespace corvane::gfx
