// Both caches on a small file system: a tmpfs of this process's own (in a mount namespace of a
// child process, where the machine lets a test mount one). Without the room kept for the saves
// (as when something else fills the disk): full before the open, or filling up while the cache
// writes. Each says once which file cannot be used or written, the system's text of the cause and
// what the player meets, and goes on without it; a cache that fills up stops writing instead of
// failing every later store or batch with a line of its own, and gives the space back. With the
// room kept: the writes stop before they would take it, and a cache on a disk without it is
// removed, at the open or at the last close, unless another run has it open.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/test_support.h"
#include "platform/gx/blob_cache.h"
#include "platform/gx/pipeline_cache.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gfx {
namespace {

using zarn::testing::TempDir;
namespace fs = std::filesystem;

constexpr int kCannotBeMadeHere = 77;
constexpr log::Module kTestLog{"test"};

// Runs `use` in a child whose `folder` is a tmpfs of `size` bytes, filled up first when `full`;
// the log lines the child wrote, or nullopt (with the test skipped) where no tmpfs can be mounted.
std::optional<std::vector<std::string>> on_small_disk(const fs::path& folder, const char* size, bool full,
                                                      const std::function<void(const fs::path&)>& use) {
  const fs::path log_file = folder.parent_path() / "child-log.txt";
  fs::create_directories(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string options = std::string("size=") + size;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      _exit(kCannotBeMadeHere);
    if (full) {
      std::ofstream fill(folder / "fill", std::ios::binary);
      const std::vector<char> block(4096, 'f');
      while (fill.write(block.data(), block.size()) && fill.flush()) {
      }
    }
    testing::log_lines().clear();
    log::configure(&testing::capture, 0);
    use(folder);
    std::ofstream out(log_file);
    for (const std::string& line : testing::log_lines()) out << line << '\n';
    out.close();  // _exit runs no destructor
    _exit(out ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotBeMadeHere) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not finish";
  std::vector<std::string> lines;
  std::ifstream in(log_file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint64_t free_on(const fs::path& folder) {
  struct statvfs st {};
  return ::statvfs(folder.c_str(), &st) == 0 ? uint64_t{st.f_bavail} * st.f_frsize : 0;
}

uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Fills the disk of `folder` until `left` bytes stay free (in whole blocks).
void fill_until(const fs::path& folder, uint64_t left) {
  std::ofstream fill(folder / "fill", std::ios::binary | std::ios::app);
  const std::vector<char> block(4096, 'f');
  while (free_on(folder) > left + block.size() && fill.write(block.data(), block.size()) && fill.flush()) {
  }
}

int count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

PipelineCacheRow gx_row(uint64_t hash, std::mt19937& rng) {
  PipelineCacheRow r;
  r.type = 1;
  r.hash = hash;
  r.config_version = corvane::gx::kPipelineConfigVersion;
  r.config.resize(sizeof(corvane::gx::PipelineConfig));
  for (uint8_t& b : r.config) b = static_cast<uint8_t>(rng());
  std::memcpy(r.config.data(), &r.config_version, 4);
  r.first_frame = static_cast<uint32_t>(hash);
  return r;
}

TEST(CacheFullDisk, ADiskFullAtTheOpenIsSaidWithTheFileTheCauseAndWhatFollows) {
  TempDir dir("cache-full-open");
  const fs::path data = fs::path(dir.path()) / "data";
  const auto lines = on_small_disk(data, "64k", true, [](const fs::path& folder) {
    PipelineCache pipelines;
    PipelineCache::Options o;
    o.cache_dir = folder;
    o.keep_free = 0;
    if (pipelines.open(o)) log::error(kTestLog, "the pipeline cache is open on a full disk");
    gpu::cache::BlobCache blobs(folder, 5000, 0);
    if (blobs.load_blob("k", 1, nullptr, 0) != 0 || !blobs.disabled()) log::error(kTestLog, "the blob cache is open");
  });
  if (!lines) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string text = joined(*lines);
  EXPECT_EQ(count(*lines, "Pipeline cache '" + (data / kPipelineCacheFile).string() +
                              "' cannot be used (No space left on device): the run goes on without it, and its "
                              "pipelines are compiled when first drawn, at every start while this lasts"),
            1)
      << text;
  EXPECT_EQ(count(*lines, "Dawn cache '" + (data / gpu::cache::kBlobCacheFile).string() +
                              "' cannot be used (No space left on device): the run goes on without it, and shaders "
                              "and pipelines are compiled afresh, at every start while this lasts"),
            1)
      << text;
  EXPECT_EQ(count(*lines, "is open"), 0) << text;
}

// The disk fills while a cache writes: the blob cache's stores, the pipeline writer's batches.
// One line, then the writes stop: no line for each later store or batch.
TEST(CacheFullDisk, ADiskThatFillsUpStopsTheWritesWithOneLine) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> use;
    std::string line;
  };
  const Case cases[] = {
      {"Dawn's stores",
       [](const fs::path& folder) {
         std::mt19937 rng(5);
         const uint64_t before = free_on(folder);
         gpu::cache::BlobCache blobs(folder, 5000, 0);
         std::vector<uint8_t> value(20000);
         for (int i = 0; i < 200; ++i) {
           for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
           const std::string key = "key " + std::to_string(i);
           blobs.store_blob(key.data(), key.size(), value.data(), value.size());
         }
         // The log that filled the disk cannot be copied into the file: the file goes at the
         // failure, and its space with it, while the cache object lives on.
         if (free_on(folder) + (64 << 10) < before)
           log::error(kTestLog, "the space is not given back: {} of {} bytes free", free_on(folder), before);
       },
       "Dawn cache '{}' cannot be written (No space left on device): what is compiled from now on is not kept, and "
       "the next start compiles it afresh"},
      {"the pipeline writer's batches",
       [](const fs::path& folder) {
         std::mt19937 rng(6);
         const uint64_t before = free_on(folder);
         PipelineCache pipelines;
         PipelineCache::Options o;
         o.cache_dir = folder;
         o.keep_free = 0;
         if (!pipelines.open(o)) return;
         pipelines.start_writer();
         for (uint64_t h = 1; h <= 600 && pipelines.enabled(); ++h) {
           pipelines.enqueue(gx_row(h, rng));
           if (h % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // many batches
         }
         pipelines.shutdown();
         if (free_on(folder) + (64 << 10) < before)
           log::error(kTestLog, "the space is not given back: {} of {} bytes free", free_on(folder), before);
       },
       "Pipeline cache '{}' cannot be written (No space left on device): pipelines first drawn from now on are not "
       "kept, and the next start compiles them when first drawn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("cache-full-run");
    const fs::path data = fs::path(dir.path()) / "data";
    const auto lines = on_small_disk(data, "1m", false, c.use);
    if (!lines) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string text = joined(*lines);
    const std::string file = (data / (c.line[0] == 'D' ? gpu::cache::kBlobCacheFile : kPipelineCacheFile)).string();
    EXPECT_EQ(count(*lines, fmt::format(fmt::runtime(c.line), file)), 1) << text;
    EXPECT_EQ(count(*lines, "cannot be"), 1) << text;
    EXPECT_LE(count(*lines, "Failed to"), 3) << "a line for each store or batch:\n" << text;
    EXPECT_EQ(count(*lines,
                    "' is removed to give its space back (the full disk has no room to copy its log into "
                    "it): the next start with room makes it afresh"),
              1)
        << text;
    EXPECT_EQ(count(*lines, "the space is not given back"), 0) << text;
  }
}

// The room kept for the saves, small here to fit the test's disk; the rule is the same.
constexpr uint64_t kKept = uint64_t{2} << 20;

// A cache with the room kept writes until a write could take it: one line, and after every
// store both the room and the log stay free, so the checkpoint that gives the log back fits at
// any time. A save of nearly the room's size still fits once the writes stopped; made while the
// cache is open, the cache's last close then gives the room back.
TEST(CacheFullDisk, TheWritesStopBeforeTheyTakeTheRoomKeptForTheSaves) {
  auto check_room = [](const fs::path& folder, const fs::path& db) {
    const uint64_t free = free_on(folder), log = size_or_zero(db.string() + "-wal");
    if (free < kKept + log) log::error(kTestLog, "the room is taken: {} bytes free, a log of {}", free, log);
  };
  auto save = [](const fs::path& folder) {
    std::ofstream file(folder / "save.gci", std::ios::binary);
    const std::vector<char> bytes(kKept - (256 << 10), 's');
    if (!file.write(bytes.data(), bytes.size()) || !file.flush()) log::error(kTestLog, "the save does not fit");
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> use;
    const char* file;
    const char* line;
    bool removed_at_close;
  };
  const Case cases[] = {
      {"Dawn's stores",
       [&](const fs::path& folder) {
         std::mt19937 rng(7);
         gpu::cache::BlobCache blobs(folder, 5000, kKept);
         std::vector<uint8_t> value(20000);
         for (int i = 0; i < 400; ++i) {
           for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
           const std::string key = "key " + std::to_string(i);
           blobs.store_blob(key.data(), key.size(), value.data(), value.size());
           check_room(folder, folder / gpu::cache::kBlobCacheFile);
         }
         // The cache stopped writing, not reading.
         if (blobs.load_blob("key 0", 5, nullptr, 0) != value.size()) log::error(kTestLog, "the first value is lost");
         save(folder);
       },
       gpu::cache::kBlobCacheFile, "Dawn cache '{}' cannot be written (its disk has ", true},
      {"the pipeline writer's batches",
       [&](const fs::path& folder) {
         std::mt19937 rng(8);
         PipelineCache pipelines;
         PipelineCache::Options o;
         o.cache_dir = folder;
         o.keep_free = kKept;
         if (!pipelines.open(o)) return;
         pipelines.start_writer();
         for (uint64_t h = 1; h <= 1500; ++h) {
           pipelines.enqueue(gx_row(h, rng));
           if (h % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
           // The writer may be inside a write: the room is still free.
           if (free_on(folder) < kKept) log::error(kTestLog, "the room is taken: {} bytes free", free_on(folder));
         }
         pipelines.shutdown();
         check_room(folder, folder / kPipelineCacheFile);
         save(folder);
       },
       kPipelineCacheFile, "Pipeline cache '{}' cannot be written (its disk has ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("cache-room-run");
    const fs::path data = fs::path(dir.path()) / "data";
    const auto lines = on_small_disk(data, "4m", false, c.use);
    if (!lines) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string text = joined(*lines);
    EXPECT_EQ(count(*lines, fmt::format(fmt::runtime(c.line), (data / c.file).string())), 1) << text;
    EXPECT_EQ(count(*lines, "a write could leave less than the 2.0 MiB kept free for the saves): "), 1) << text;
    EXPECT_EQ(count(*lines, "cannot be"), 1) << text;
    EXPECT_EQ(count(*lines, "' is removed to give its space back (its disk has "), c.removed_at_close ? 1 : 0) << text;
    for (const char* fault : {"the room is taken", "the save does not fit", "is lost"})
      EXPECT_EQ(count(*lines, fault), 0) << fault << "\n" << text;
  }
}

// A cache on a disk without the room kept for the saves gives its space back: at the open (as
// a disk left full by an earlier run's log finds it), at the last close when the room went
// while it was open, or at once when something else fills the disk and the log cannot be
// checkpointed; unless another run has the file open. A new cache there is not made at all.
TEST(CacheFullDisk, ACacheOnADiskWithoutTheRoomIsRemovedUnlessAnotherRunHasItOpen) {
  enum class When { open, open_held, close, filled_while_open, new_cache };
  struct Open {
    std::function<void()> write, close;
  };
  struct Cache {
    const char* title;
    const char* file;
    std::function<void(const fs::path&, uint64_t)> fill;  // writes some rows, closes
    std::function<Open(const fs::path&)> open;            // opens with kKept
  };
  const Cache caches[] = {
      {"Dawn cache", gpu::cache::kBlobCacheFile,
       [](const fs::path& folder, uint64_t keep) {
         gpu::cache::BlobCache blobs(folder, 5000, keep);
         const std::vector<uint8_t> value(20000, 7);
         for (int i = 0; i < 20; ++i) blobs.store_blob(&i, sizeof i, value.data(), value.size());
       },
       [](const fs::path& folder) -> Open {
         auto blobs = std::make_shared<gpu::cache::BlobCache>(folder, 5000, kKept);
         blobs->open();
         auto rng = std::make_shared<std::mt19937>(10);
         auto write = [blobs, rng] {
           std::vector<uint8_t> value(20000);
           for (int i = 0; i < 5; ++i) {
             for (uint8_t& b : value) b = static_cast<uint8_t>((*rng)());
             const uint32_t key = (*rng)();
             blobs->store_blob(&key, sizeof key, value.data(), value.size());
           }
         };
         return {write, [blobs] { blobs->close(); }};
       }},
      {"Pipeline cache", kPipelineCacheFile,
       [](const fs::path& folder, uint64_t keep) {
         std::mt19937 rng(9);
         PipelineCache pipelines;
         PipelineCache::Options o;
         o.cache_dir = folder;
         o.keep_free = keep;
         pipelines.open(o);
         for (uint64_t h = 1; h <= 40; ++h) pipelines.upsert(gx_row(h, rng));
         pipelines.shutdown();
       },
       [](const fs::path& folder) -> Open {
         auto pipelines = std::make_shared<PipelineCache>();
         PipelineCache::Options o;
         o.cache_dir = folder;
         o.keep_free = kKept;
         pipelines->open(o);
         pipelines->start_writer();
         auto rng = std::make_shared<std::mt19937>(11);
         // A batch, and the writer's answer: its commit, or the cache off.
         auto write = [pipelines, rng] {
           const uint64_t commits = pipelines->commits();
           for (int i = 0; i < 10; ++i) pipelines->enqueue(gx_row(1000 + (*rng)() % 100000, *rng));
           for (int waited = 0; waited < 2000 && pipelines->commits() == commits && pipelines->enabled(); ++waited)
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
         };
         return {write, [pipelines] { pipelines->shutdown(); }};
       }},
  };
  struct Case {
    When when;
    const char* what;
    const char* line;  // after "TITLE 'FILE' "
    bool removed;
    int lines = 1;  // of the cache
  };
  const Case cases[] = {
      {When::open, "at the open",
       "cannot be used (its disk has {} free, less than the 2.0 MiB kept free for the saves; its files are removed "
       "to give their space back): the run goes on without it",
       true},
      {When::open_held, "at the open, held open by another run",
       "cannot be used (its disk has {} free, less than the 2.0 MiB kept free for the saves; its files stay: another "
       "run has it open)",
       false},
      {When::close, "at the last close",
       "is removed to give its space back (its disk has {} free, less than the 2.0 MiB kept free for the saves): the "
       "next start with room makes it afresh",
       true},
      {When::filled_while_open, "filled by something else while it is open",
       "is removed to give its space back (the full disk has no room to copy its log into it): the next start with "
       "room makes it afresh",
       true, 2},
      {When::new_cache, "a new one",
       "cannot be used (its disk has {} free, less than the 2.0 MiB kept free for the saves): the run goes on "
       "without it",
       true},
  };
  for (const Cache& cache : caches)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cache.title) + ", " + c.what);
      TempDir dir("cache-room-open");
      const fs::path disk = fs::path(dir.path()) / "disk", data = disk / "data", db = data / cache.file;
      const auto lines = on_small_disk(disk, "4m", false, [&](const fs::path&) {
        if (c.when != When::new_cache) cache.fill(data, 0);
        const uint64_t left = kKept - (512 << 10);
        sqlite3* other = nullptr;
        if (c.when == When::open_held) {
          sqlite3_open(db.c_str(), &other);
          sqlite3_exec(other, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        }
        const bool while_open = c.when == When::close || c.when == When::filled_while_open;
        if (!while_open) fill_until(disk, left);
        log::info(kTestLog, "free: {:.1f} MiB", static_cast<double>(free_on(disk)) / (1 << 20));
        const Open cache_open = cache.open(data);
        if (c.when == When::close) fill_until(disk, left);
        if (c.when == When::filled_while_open) {
          cache_open.write();  // into the log, with the room
          fill_until(disk, 0);
          cache_open.write();
        }
        if (while_open) log::info(kTestLog, "free: {:.1f} MiB", static_cast<double>(free_on(disk)) / (1 << 20));
        cache_open.close();
        sqlite3_close(other);
        int left_files = 0;
        for (const char* suffix : {"", "-wal", "-shm"}) left_files += fs::exists(db.string() + suffix);
        log::info(kTestLog, "files left: {}, folder made: {}", left_files, fs::exists(data));
      });
      if (!lines) GTEST_SKIP() << "no tmpfs can be mounted here";
      const std::string text = joined(*lines);
      std::string free;
      for (const std::string& l : *lines)
        if (l.rfind("info: free: ", 0) == 0) free = l.substr(12);
      const std::string line =
          std::string(cache.title) + " '" + db.string() + "' " + fmt::format(fmt::runtime(c.line), free);
      EXPECT_EQ(count(*lines, line), 1) << line << "\n" << text;
      int said = 0;  // the lines a player sees
      for (const std::string& l : *lines)
        said += l.rfind("debug: ", 0) != 0 && l.find(cache.title) != std::string::npos;
      EXPECT_EQ(said, c.lines) << text;
      if (c.when == When::new_cache) EXPECT_EQ(count(*lines, "files left: 0, folder made: false"), 1) << text;
      else EXPECT_EQ(count(*lines, c.removed ? "files left: 0," : "files left: 1,"), 1) << text;
    }
}

// The process's Dawn cache opens at its install, before the game runs and whether or not Dawn
// ever asks for a blob: on a disk without the room kept for the saves, its files are gone
// before the game's first save.
TEST(CacheFullDisk, TheProcessDawnCacheGivesItsSpaceBackAtItsInstall) {
  TempDir dir("cache-room-install");
  const fs::path data = fs::path(dir.path()) / "data", db = data / gpu::cache::kBlobCacheFile;
  const auto lines = on_small_disk(data, "4m", false, [&](const fs::path& folder) {
    {
      gpu::cache::BlobCache blobs(folder, 5000, 0);
      const std::vector<uint8_t> value(20000, 7);
      for (int i = 0; i < 20; ++i) blobs.store_blob(&i, sizeof i, value.data(), value.size());
    }
    gpu::cache::install(folder);
    int left = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) left += fs::exists(db.string() + suffix);
    log::info(kTestLog, "files left at the install: {}", left);
    gpu::cache::close();
  });
  if (!lines) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string text = joined(*lines);
  EXPECT_EQ(count(*lines, "files left at the install: 0"), 1) << text;
  EXPECT_EQ(count(*lines, "Dawn cache '" + db.string() + "' cannot be used (its disk has "), 1) << text;
  EXPECT_EQ(count(*lines, "; its files are removed to give their space back): "), 1) << text;
}

}  // namespace
}  // namespace corvane::gfx
