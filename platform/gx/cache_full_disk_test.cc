// Both caches on a file system with no space left: a tmpfs of this process's own (in a mount
// namespace of a child process, where the machine lets a test mount one), full before the open
// or filling up while the cache writes. Each says once which file cannot be used or written, the
// system's text of the cause and what the player meets, and goes on without it; a cache that
// fills up stops writing instead of failing every later store or batch with a line of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
    if (pipelines.open(o)) log::error(kTestLog, "the pipeline cache is open on a full disk");
    gpu::cache::BlobCache blobs(folder);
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
         gpu::cache::BlobCache blobs(folder);
         std::vector<uint8_t> value(20000);
         for (int i = 0; i < 200; ++i) {
           for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
           const std::string key = "key " + std::to_string(i);
           blobs.store_blob(key.data(), key.size(), value.data(), value.size());
         }
         // What was stored before is still answered.
         if (blobs.load_blob("key 0", 5, nullptr, 0) != value.size()) log::error(kTestLog, "the first value is lost");
       },
       "Dawn cache '{}' cannot be written (No space left on device): what is compiled from now on is not kept, and "
       "the next start compiles it afresh"},
      {"the pipeline writer's batches",
       [](const fs::path& folder) {
         std::mt19937 rng(6);
         PipelineCache pipelines;
         PipelineCache::Options o;
         o.cache_dir = folder;
         if (!pipelines.open(o)) return;
         pipelines.start_writer();
         for (uint64_t h = 1; h <= 600 && pipelines.enabled(); ++h) {
           pipelines.enqueue(gx_row(h, rng));
           if (h % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // many batches
         }
         pipelines.shutdown();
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
    EXPECT_EQ(count(*lines, "is lost"), 0) << text;
  }
}

}  // namespace
}  // namespace corvane::gfx
