// What the open's check of a cache file costs: "PRAGMA quick_check" (pages and records) against
// "PRAGMA integrity_check(1)" (the same, and every index compared with its table), each on a
// fresh connection, on a ~100 MB `dawn_cache.db` (2000 incompressible values of 50 KB, as the
// blob cache stores them) and a ~40 MB `pipeline_cache.db` (12000 GX rows), written through the
// caches themselves. The files are read from the page cache of the system, as at a second start.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/gx/blob_cache.h"
#include "platform/gx/pipeline_cache.h"
#include "portable/testing/temp_dir.h"

namespace {

using namespace corvane;

struct Files {
  zarn::testing::TempDir dir{"cache-check-bench"};
  std::string blobs, pipelines;

  Files() {
    log::configure(nullptr, static_cast<int32_t>(log::Level::Error));
    std::mt19937_64 rng(1);
    {
      gpu::cache::BlobCache cache(dir.path());
      std::vector<uint8_t> value(50000);
      for (int i = 0; i < 2000; ++i) {
        for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
        const std::string key = "key " + std::to_string(i);
        cache.store_blob(key.data(), key.size(), value.data(), value.size());
      }
    }
    {
      gfx::PipelineCache cache;
      gfx::PipelineCache::Options o;
      o.cache_dir = dir.path();
      cache.open(o);
      cache.start_writer();
      for (uint32_t i = 0; i < 12000; ++i) {
        gfx::PipelineCacheRow row;
        row.type = 1;
        row.hash = rng();
        row.config_version = gx::kPipelineConfigVersion;
        row.config.resize(sizeof(gx::PipelineConfig));
        for (uint8_t& b : row.config) b = static_cast<uint8_t>(rng());
        std::memcpy(row.config.data(), &row.config_version, 4);
        row.first_frame = i;
        cache.enqueue(std::move(row));
      }
      cache.shutdown();
    }
    blobs = dir / gpu::cache::kBlobCacheFile;
    pipelines = dir / gfx::kPipelineCacheFile;
  }
};

const Files& files() {
  static const Files f;
  return f;
}

void check(benchmark::State& state, const std::string& path, const char* pragma) {
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string first;
    sqlite3_exec(
        db, pragma,
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] ? values[0] : "";
          return 0;
        },
        &first, nullptr);
    sqlite3_close(db);
    if (first != "ok") state.SkipWithError(("not sound: " + first).c_str());
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_BlobCacheQuickCheck(benchmark::State& s) { check(s, files().blobs, "PRAGMA quick_check"); }
void BM_BlobCacheIntegrityCheck(benchmark::State& s) { check(s, files().blobs, "PRAGMA integrity_check(1)"); }
void BM_PipelineCacheQuickCheck(benchmark::State& s) { check(s, files().pipelines, "PRAGMA quick_check"); }
void BM_PipelineCacheIntegrityCheck(benchmark::State& s) { check(s, files().pipelines, "PRAGMA integrity_check(1)"); }

BENCHMARK(BM_BlobCacheQuickCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobCacheIntegrityCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineCacheQuickCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineCacheIntegrityCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
