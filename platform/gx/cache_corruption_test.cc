// Damaged cache files are survived: `pipeline_cache.db` and `dawn_cache.db` replaced by random
// bytes, truncated at many lengths, or with random bytes flipped across their pages, then opened
// and used as a run would (prune, warm-up load, writes, blob loads, stores and the prune). Nothing
// may crash (the address sanitizer tree runs this); a file that is not a database is set aside
// and started afresh; rows holding huge counts are dropped; a file another process holds locked
// disables the cache for the run and is left alone. A unique index that misses a row, which the
// quick check does not see, is found at the open and set aside. A blob cache whose pages a disk damaged
// serves, in each of three runs after it, only the value stored under the key asked for.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "platform/gfx/test_support.h"
#include "platform/gx/blob_cache.h"
#include "platform/gx/pipeline_cache.h"
#include "platform/gx/pipelines.h"
#include "platform/gx/testing/corpus.h"
#include "platform/gx/testing/index_damage.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gfx {
namespace {

using Bytes = std::vector<uint8_t>;
using zarn::testing::TempDir;

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 200 bytes past the first page (the header and the schema stay) inverted, as a disk that lost
// sectors leaves a file: B-tree pages of the table and of its key index are hit as well as values.
Bytes with_inverted_bytes(Bytes b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 200; ++i) b[4096 + rng() % (b.size() - 4096)] ^= 0xFF;
  return b;
}

void write_file(const std::filesystem::path& p, const Bytes& b) {
  sqlite::remove_database_files(p);
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The ways a file is damaged: bytes of the valid file in, damaged bytes out.
std::vector<Bytes> damaged_versions(const Bytes& good, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  Bytes noise(good.size());
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  out.push_back(noise);
  out.push_back(Bytes(noise.begin(), noise.begin() + 100));
  for (size_t cut : {size_t{1}, size_t{50}, size_t{99}, size_t{100}, size_t{1024}, size_t{4096}, good.size() / 2,
                     good.size() - 1})
    if (cut < good.size()) out.push_back(Bytes(good.begin(), good.begin() + cut));
  for (int round = 0; round < 120; ++round) {
    Bytes b = good;
    const int flips = 1 + static_cast<int>(rng() % 16);
    // Half of the rounds damage the header and the first pages, where SQLite's structure lives.
    const size_t span = round % 2 ? b.size() : std::min<size_t>(b.size(), 8192);
    for (int f = 0; f < flips; ++f) b[rng() % span] = static_cast<uint8_t>(rng());
    out.push_back(std::move(b));
  }
  return out;
}

PipelineCacheRow gx_row(const corvane::gx::PipelineConfig& c, uint32_t frame) {
  PipelineCacheRow r;
  r.type = 1;
  r.hash = configuration_hash(c);
  r.config_version = corvane::gx::kPipelineConfigVersion;
  r.config.resize(sizeof c);
  std::memcpy(r.config.data(), &c, sizeof c);
  r.first_frame = frame;
  return r;
}

class CacheCorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override { log::configure(&testing::capture, 4); }  // only fatal lines would show
  void TearDown() override { log::configure(nullptr, 0); }
  PipelineCache::Options options() const {
    PipelineCache::Options o;
    o.cache_dir = dir.path();
    o.busy_timeout_ms = 20;
    return o;
  }
  std::filesystem::path pipeline_db() const { return std::filesystem::path(dir.path()) / kPipelineCacheFile; }
  std::filesystem::path blob_db() const { return std::filesystem::path(dir.path()) / gpu::cache::kBlobCacheFile; }

  // A run's use of the pipeline cache; true when it ended enabled.
  bool use_pipeline_cache(WarmUpCounts* counts = nullptr) {
    PipelineCache cache;
    PipelineResolver resolver({});
    bool enabled = cache.open(options()) && cache.prune_outdated();
    if (enabled) {
      const WarmUpCounts n = load_cached_pipelines(cache, resolver);
      if (counts) *counts = n;
    }
    cache.start_writer();
    cache.enqueue(gx_row(distinct_.front(), 1));
    enabled = cache.enabled();
    cache.shutdown();
    return enabled;
  }

  void write_valid_pipeline_cache() {
    PipelineCache cache;
    ASSERT_TRUE(cache.open(options()));
    for (size_t i = 0; i < 40; ++i) ASSERT_TRUE(cache.upsert(gx_row(distinct_[i], uint32_t(i))));
    clear::PipelineConfig c;
    c.clear_color = 1;
    PipelineCacheRow clear{0, configuration_hash(c), 5, Bytes(8), 0, 0};
    std::memcpy(clear.config.data(), &c, 8);
    ASSERT_TRUE(cache.upsert(clear));
    cache.shutdown();  // the last connection's close checkpoints the log into the file
  }

  // Forty configurations with different hashes.
  static std::vector<corvane::gx::PipelineConfig> distinct_configs() {
    std::vector<corvane::gx::PipelineConfig> out;
    std::vector<uint64_t> seen;
    for (const auto& e : corvane::gx::testing::corpus_configs()) {
      const uint64_t h = configuration_hash(e.config);
      if (std::find(seen.begin(), seen.end(), h) != seen.end()) continue;
      seen.push_back(h);
      out.emplace_back();
      std::memcpy(static_cast<void*>(&out.back()), &e.config, sizeof e.config);
      if (out.size() == 40) break;
    }
    return out;
  }

  TempDir dir{"cache-damage"};
  const std::vector<corvane::gx::PipelineConfig> distinct_ = distinct_configs();
};

TEST_F(CacheCorruptionTest, DamagedPipelineCacheFilesAreSurvived) {
  write_valid_pipeline_cache();
  const Bytes good = read_file(pipeline_db());
  ASSERT_GT(good.size(), 8192u);
  WarmUpCounts n;
  ASSERT_TRUE(use_pipeline_cache(&n));
  EXPECT_EQ(n.loaded, 41u);
  int enabled = 0, total = 0;
  for (const Bytes& damaged : damaged_versions(good, 7)) {
    write_file(pipeline_db(), damaged);
    enabled += use_pipeline_cache();
    ++total;
  }
  // Every damaged file either still opened, was rebuilt, or disabled the cache for that run; the
  // file is usable by the next run whichever it was.
  EXPECT_GT(enabled, 0);
  write_file(pipeline_db(), damaged_versions(good, 8).front());
  EXPECT_TRUE(use_pipeline_cache()) << "random bytes are not a database: rebuilt";
  EXPECT_TRUE(use_pipeline_cache()) << "and the next run opens the rebuilt file";
  RecordProperty("runs", total);
}

TEST_F(CacheCorruptionTest, RowsWithHugeCountsAreDroppedAtLoad) {
  write_valid_pipeline_cache();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(pipeline_db().string().c_str(), &db), SQLITE_OK);
  // tev_stage_count (offset 8 + 2388) set to 0xFFFFFFFF in five rows, a TEV map of 200 in five.
  const char* sql =
      "UPDATE pipeline_cache SET config = substr(config, 1, 2396) || X'FFFFFFFF' || substr(config, 2401) "
      "WHERE type = 1 AND first_frame_used < 5;"
      "UPDATE pipeline_cache SET config = substr(config, 1, 368) || X'C8000000' || substr(config, 373) "
      "WHERE type = 1 AND first_frame_used >= 5 AND first_frame_used < 10;"
      "UPDATE pipeline_cache SET first_frame_used = -4 WHERE first_frame_used = 10;"
      "UPDATE pipeline_cache SET first_frame_used = 99999999999 WHERE first_frame_used = 11;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  WarmUpCounts n;
  ASSERT_TRUE(use_pipeline_cache(&n));
  EXPECT_EQ(n.dropped, 10u);
  EXPECT_EQ(n.loaded, 41u - 12u) << "rows with frames out of range are never read";
}

TEST_F(CacheCorruptionTest, ALockedFileDisablesTheCacheForTheRunAndIsKept) {
  write_valid_pipeline_cache();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(pipeline_db().string().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(use_pipeline_cache());
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  WarmUpCounts n;
  ASSERT_TRUE(use_pipeline_cache(&n)) << "the lock gone, the same file opens";
  EXPECT_EQ(n.loaded, 41u) << "nothing was rebuilt while it was locked";

  // The blob cache behind a lock: every call is a miss, and the cache stays off for the process.
  sqlite3* blob_holder = nullptr;
  {
    gpu::cache::BlobCache seed(dir.path());
    seed.store_blob("k", 1, "value", 5);
  }
  ASSERT_EQ(sqlite3_open(blob_db().string().c_str(), &blob_holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blob_holder, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  gpu::cache::BlobCache locked(dir.path(), 20);
  EXPECT_EQ(locked.load_blob("k", 1, nullptr, 0), 0u);
  EXPECT_TRUE(locked.disabled());
  sqlite3_exec(blob_holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blob_holder);
  gpu::cache::BlobCache again(dir.path());
  EXPECT_EQ(again.load_blob("k", 1, nullptr, 0), 5u) << "the entry survived the locked run";
}

TEST_F(CacheCorruptionTest, DamagedBlobCacheFilesAreSurvived) {
  auto value_of = [](int i) { return Bytes(300 + i, static_cast<uint8_t>(i)); };
  {
    gpu::cache::BlobCache cache(dir.path());
    for (int i = 0; i < 60; ++i) {
      const std::string k = "key" + std::to_string(i);
      cache.store_blob(k.data(), k.size(), value_of(i).data(), value_of(i).size());
    }
  }
  const Bytes good = read_file(blob_db());
  ASSERT_GT(good.size(), 4096u);
  for (const Bytes& damaged : damaged_versions(good, 11)) {
    write_file(blob_db(), damaged);
    gpu::cache::BlobCache cache(dir.path());
    Bytes out(400);
    for (int i = 0; i < 60; i += 7) {
      const std::string k = "key" + std::to_string(i);
      const size_t size = cache.load_blob(k.data(), k.size(), nullptr, 0);
      // A size answered is the stored value's, and the copy that follows never fails (Dawn
      // asserts on that) and is that value: damaged bytes never reach it.
      if (size == 0) continue;
      ASSERT_EQ(size, value_of(i).size());
      ASSERT_EQ(cache.load_blob(k.data(), k.size(), out.data(), size), size);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, value_of(i).begin()));
    }
    cache.store_blob("new", 3, "fresh value", 11);
    cache.prune();
  }
  write_file(blob_db(), damaged_versions(good, 12).front());
  gpu::cache::BlobCache rebuilt(dir.path());
  rebuilt.store_blob("k", 1, "abc", 3);
  EXPECT_EQ(rebuilt.load_blob("k", 1, nullptr, 0), 3u) << "random bytes are not a database: rebuilt";
  EXPECT_FALSE(rebuilt.disabled());
}

// A damaged index sends a lookup to the row of another key, whose value and size are whole; a
// store or delete into the damaged file lands on other entries' pages. Dawn trusts what it gets
// for a key (a shader of another pipeline, a cut blob reaches the driver), so every answer must be
// that key's own value. Three runs after each damage, as Dawn uses the cache: the size, then the
// copy, a store of each value the run had to compile, the prune. By the third run the cache serves
// every value again.
TEST_F(CacheCorruptionTest, InvertedBytesInABlobCacheNeverServeAnotherKeysValue) {
  constexpr int kKeys = 120;
  // Sizes in a few classes, so that the row of another key often has the size asked for.
  auto value_of = [](int i) {
    Bytes v(200 + 600 * (i % 4));
    std::mt19937 rng(i);
    for (size_t n = 0; n < v.size(); ++n) v[n] = n % 3 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i);
    return v;
  };
  auto key_of = [](int i) { return "dawn key " + std::to_string(i); };
  {
    gpu::cache::BlobCache cache(dir.path());
    for (int i = 0; i < kKeys; ++i) cache.store_blob(key_of(i).data(), key_of(i).size(), value_of(i).data(), value_of(i).size());
  }
  const Bytes good = read_file(blob_db());
  ASSERT_GT(good.size(), 65536u);
  uint64_t set_aside_at_open = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    write_file(blob_db(), with_inverted_bytes(good, seed));
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      gpu::cache::BlobCache cache(dir.path());
      ASSERT_TRUE(cache.open());
      if (run == 1) set_aside_at_open += cache.files_set_aside();
      int served = 0;
      for (int i = 0; i < kKeys; ++i) {
        const std::string k = key_of(i);
        const Bytes expected = value_of(i);
        const size_t size = cache.load_blob(k.data(), k.size(), nullptr, 0);
        if (size == 0) {
          cache.store_blob(k.data(), k.size(), expected.data(), expected.size());
          continue;
        }
        ASSERT_EQ(size, expected.size()) << "the size of another key's value";
        Bytes out(size);
        ASSERT_EQ(cache.load_blob(k.data(), k.size(), out.data(), size), size);
        ASSERT_EQ(out, expected) << "another key's value, or damaged bytes";
        ++served;
      }
      cache.prune();
      if (run == 3) {
        EXPECT_EQ(served, kKeys) << "the cache works again";
      }
    }
  }
  // Nearly every such damage is found by the open's check of the pages, before any lookup or
  // write could meet it.
  EXPECT_GE(set_aside_at_open, 25u);
}

// The same damage in the pipeline cache, three runs after each: each run ends with the cache
// working, and a damaged file is kept under the set-aside name.
TEST_F(CacheCorruptionTest, InvertedBytesInAPipelineCacheAreSetAsideAndTheCacheWorksAgain) {
  write_valid_pipeline_cache();
  const Bytes good = read_file(pipeline_db());
  ASSERT_GT(good.size(), 65536u);
  const std::filesystem::path aside = sqlite::set_aside_path(pipeline_db());
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    write_file(pipeline_db(), with_inverted_bytes(good, seed));
    sqlite::remove_database_files(aside);
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      PipelineCache cache;
      PipelineResolver resolver({});
      ASSERT_TRUE(cache.open(options()) && cache.prune_outdated());
      load_cached_pipelines(cache, resolver);
      cache.start_writer();
      cache.enqueue(gx_row(distinct_.front(), 1));
      EXPECT_TRUE(cache.enabled());
      cache.shutdown();
      if (cache.files_set_aside()) {
        EXPECT_TRUE(std::filesystem::exists(aside));
      }
    }
  }
}

// Either cache's unique index misses the entry of one row: every page is well formed, so the
// quick check passes, but a lookup by key does not find the row. In the pipeline cache that row
// holds a changed blob, so the load refuses it and its deletion by key finds nothing: before the
// open checked the index, every start dropped it again and the file stayed damaged for good.
// Now the open's check finds the damage, the file is set aside, and the next start opens a
// sound file with nothing to drop.
TEST_F(CacheCorruptionTest, AUniqueIndexThatMissesARowIsSetAsideAndTheNextStartOpensClean) {
  struct Case {
    const char* file;
    std::function<void()> fill;
    const char* table;
    // One start on the file: the damaged files it set aside, and the rows its load dropped.
    std::function<std::pair<uint64_t, uint64_t>()> start;
  };
  const Case cases[] = {
      {kPipelineCacheFile,
       [&] {
         write_valid_pipeline_cache();
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(pipeline_db().string().c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db,
                                "UPDATE pipeline_cache SET config = substr(config, 1, 99) || X'5A' || substr(config, 101) "
                                "WHERE rowid = 7",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       },
       "pipeline_cache",
       [&] {
         PipelineCache cache;
         PipelineResolver resolver({});
         WarmUpCounts n;
         if (cache.open(options()) && cache.prune_outdated()) n = load_cached_pipelines(cache, resolver);
         EXPECT_TRUE(cache.enabled());
         return std::pair{cache.files_set_aside(), n.dropped};
       }},
      {gpu::cache::kBlobCacheFile,
       [&] {
         gpu::cache::BlobCache cache(dir.path());
         for (int i = 0; i < 20; ++i) {
           const std::string k = "key" + std::to_string(i), v(500 + i, 'v');
           cache.store_blob(k.data(), k.size(), v.data(), v.size());
         }
       },
       "cache",
       [&] {
         gpu::cache::BlobCache cache(dir.path());
         EXPECT_TRUE(cache.open());
         return std::pair{cache.files_set_aside(), uint64_t{0}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path db = std::filesystem::path(dir.path()) / c.file;
    sqlite::remove_database_files(db);
    sqlite::remove_database_files(sqlite::set_aside_path(db));
    c.fill();
    std::string error;
    ASSERT_TRUE(corvane::gx::testing::drop_from_unique_index(db, c.table, 7, &error)) << error;
    ASSERT_EQ(corvane::gx::testing::first_finding(db, "quick_check"), "ok") << "damage the quick check does not see";
    ASSERT_NE(corvane::gx::testing::first_finding(db, "integrity_check"), "ok");
    EXPECT_EQ(c.start(), std::pair(uint64_t{1}, uint64_t{0})) << "set aside at the open, before the load";
    EXPECT_TRUE(std::filesystem::exists(sqlite::set_aside_path(db)));
    EXPECT_EQ(corvane::gx::testing::first_finding(db, "integrity_check"), "ok");
    EXPECT_EQ(c.start(), std::pair(uint64_t{0}, uint64_t{0})) << "the next start opens it clean";
  }
}

// A damaged file is renamed to the set-aside name with whatever SQLite left beside it, over an
// older copy set aside there and its log (one copy is kept per cache); the new file under the old
// name starts empty and meets nothing of the damaged one's log. When the set-aside name cannot be taken (a folder
// with a file of the user's in it), the damaged file stays as it is and the run goes uncached.
TEST_F(CacheCorruptionTest, ADamagedFileIsSetAsideOverAnOlderCopyOrLeftAlone) {
  const Bytes noise = damaged_versions(Bytes(8192, 0), 3).front(), log_bytes(600, 0x4C), older(300, 0x0D);
  // Opens the cache the way a run does; true when it ended enabled.
  auto use = [&](bool blob) {
    if (blob) {
      gpu::cache::BlobCache cache(dir.path());
      cache.store_blob("k", 1, "value", 5);
      return !cache.disabled() && cache.load_blob("k", 1, nullptr, 0) == 5u;
    }
    PipelineCache cache;
    return cache.open(options()) && cache.upsert(gx_row(distinct_.front(), 1));
  };
  for (const bool blob : {false, true}) {
    SCOPED_TRACE(blob ? "dawn_cache.db" : "pipeline_cache.db");
    const std::filesystem::path db = blob ? blob_db() : pipeline_db(), aside = sqlite::set_aside_path(db);
    auto with = [](std::filesystem::path p, const char* suffix) { return p += suffix; };
    write_file(db, noise);
    write_file(with(db, "-wal"), log_bytes);
    write_file(aside, older);
    write_file(with(aside, "-wal"), older);
    EXPECT_TRUE(use(blob));
    EXPECT_EQ(read_file(aside), noise);
    EXPECT_NE(read_file(with(aside, "-wal")), older) << "the older copy's log went with it";
    EXPECT_NE(read_file(with(db, "-wal")), log_bytes) << "the new file met the damaged one's log";
    EXPECT_TRUE(use(blob)) << "the new file opens as it is";

    sqlite::remove_database_files(aside);
    write_file(db, noise);
    std::filesystem::create_directory(aside);
    write_file(aside / "kept", older);
    EXPECT_FALSE(use(blob));
    EXPECT_EQ(read_file(db), noise) << "left alone";
    EXPECT_EQ(read_file(aside / "kept"), older);
    std::filesystem::remove_all(aside);
  }
}

}  // namespace
}  // namespace corvane::gfx
