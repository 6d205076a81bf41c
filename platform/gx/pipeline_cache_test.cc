// The pipeline cache database in a temporary folder: schema re-creation, the seed merged through
// the SDL file-stream VFS (merged and skipped rows, outdated versions pruned afterwards), load
// order and the rows loading ignores, the MIN upsert, and the writer's batches with commit
// failures injected through SQLite's commit hook.
#include "platform/gx/pipeline_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/test_support.h"
#include "platform/gx/testing/index_damage.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gfx {
namespace {

using gfx::testing::logged;
using zarn::testing::TempDir;

// A row must carry this version word and the size below for the loads in these tests to hand it
// over. Both come from the configuration header, so the tests follow a change of the structure.
constexpr uint32_t kGxVersion = corvane::gx::kPipelineConfigVersion;
constexpr size_t kGxSize = sizeof(corvane::gx::PipelineConfig);

// A configuration blob of `size` bytes starting with the version word, then `tag`.
std::vector<uint8_t> blob(uint32_t version, size_t size, uint8_t tag) {
  // The whole blob is filled with the tag first and the version word then overwrites bytes 0 to 3,
  // so byte 4 still holds the tag that load_gx reads back. A size below 4 leaves no room for the
  // word, and the copy is skipped.
  std::vector<uint8_t> b(size, tag);
  if (size >= 4) std::memcpy(b.data(), &version, 4);
  return b;
}

// Type 1 is what a load of ShaderType::kGx finds. The hash is a free number, not computed from the
// blob: whether the two agree is left to the caller's check. The last member, `remove`, keeps its
// default, so the row is an insertion.
PipelineCacheRow gx_row(uint64_t hash, uint32_t first_frame, uint8_t tag = 1) {
  return {1, hash, kGxVersion, blob(kGxVersion, kGxSize, tag), first_frame, 0};
}

// A database written with plain SQLite, as another build (or a damaged one) would leave it.
struct RawDb {
  // The destructor closes this handle. Tests that go on to open a cache on the same file therefore
  // keep the RawDb in a block of its own, which ends the connection first.
  sqlite3* db = nullptr;
  explicit RawDb(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
  ~RawDb() { sqlite3_close(db); }
  // A failed assertion returns from this helper alone; the calling test is marked as failed but
  // runs on.
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // The version table is emptied before the insert, so it holds one value however often this is
  // called. The primary key on a rowid table gives SQLite a separate unique index, which the index
  // damage test relies on.
  void schema(int version) {
    exec("CREATE TABLE IF NOT EXISTS corvane_schema(value INTEGER); DELETE FROM corvane_schema;");
    exec("INSERT INTO corvane_schema VALUES (" + std::to_string(version) + ")");
    exec("CREATE TABLE IF NOT EXISTS pipeline_cache (type INTEGER NOT NULL, hash INTEGER NOT NULL, config_version "
         "INTEGER NOT NULL, config_size INTEGER NOT NULL, config BLOB NOT NULL, first_frame_used INTEGER NOT NULL, "
         "PRIMARY KEY (type, hash))");
  }
  // The parameters are 64-bit, wider than the cache's own fields, and `size` is independent of the
  // blob's real length. Tests can so store rows that PipelineCacheRow could not express.
  void row(int64_t type, int64_t hash, int64_t version, int64_t size, const std::vector<uint8_t>& config, int64_t first) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO pipeline_cache VALUES (?, ?, ?, ?, ?, ?)", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_int64(s, 1, type);
    sqlite3_bind_int64(s, 2, hash);
    sqlite3_bind_int64(s, 3, version);
    sqlite3_bind_int64(s, 4, size);
    sqlite3_bind_blob(s, 5, config.data(), static_cast<int>(config.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 6, first);
    // An expectation rather than an assertion, so that the statement is finalized even when the
    // step fails; sqlite3_close refuses to close a connection that still has statements.
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // The condition is pasted into the SQL text, and the default "1" is true for every row. If the
  // query cannot be prepared, the step on the null statement does not return a row and the result
  // is -1, which no expected count equals.
  int64_t count(const std::string& where = "1") {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM pipeline_cache WHERE " + where).c_str(), -1, &s, nullptr);
    const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }
};

struct Loaded {
  std::vector<std::pair<uint8_t, uint32_t>> rows;  // tag byte at offset 4, first frame
};

// The callback accepts each row, so this helper makes the load delete none as refused. The vector
// keeps the order of the calls, which is what the order tests compare.
Loaded load_gx(PipelineCache& cache) {
  Loaded out;
  EXPECT_TRUE(cache.load(ShaderType::kGx, kGxVersion, kGxSize, [&](std::span<const uint8_t> b, uint32_t frame, uint64_t) {
    out.rows.push_back({b[4], frame});
    return true;
  }));
  return out;
}

class PipelineCacheTest : public ::testing::Test {
 protected:
  // The captured lines are cleared so that `logged` cannot match a message of an earlier test.
  void SetUp() override {
    log::configure(&gfx::testing::capture, 0);
    gfx::testing::log_lines().clear();
  }
  // The short busy timeout makes a lock that is still held fail a test after 50 ms instead of the
  // default five seconds.
  PipelineCache::Options options(const std::string& resource = "") {
    PipelineCache::Options o;
    o.cache_dir = dir.path();
    o.resource_dir = resource;
    o.busy_timeout_ms = 50;
    return o;
  }
  std::string db_path() const { return dir / kPipelineCacheFile; }
  TempDir dir{"pipeline-cache"};
};

TEST_F(PipelineCacheTest, AnOtherSchemaOrNoSchemaTableIsRecreatedEmpty) {
  // 7 stands for any version other than kPipelineCacheSchema; -1 selects a file without the
  // version table, whose pipeline_cache table also has other columns.
  for (int variant : {7, -1}) {
    SCOPED_TRACE(variant);
    // The first turn leaves a complete database behind. Without the removal, the plain CREATE
    // TABLE of the second turn would fail because the table exists.
    std::filesystem::remove(db_path());
    {
      RawDb raw(db_path());
      if (variant >= 0) raw.schema(variant);
      else raw.exec("CREATE TABLE pipeline_cache (x INTEGER)");
      // This row has the current shape and would load if it survived, so the empty load below can
      // only come from the table having been re-created.
      if (variant >= 0) raw.row(1, 5, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 9), 3);
    }
    PipelineCache cache;
    ASSERT_TRUE(cache.open(options()));
    EXPECT_TRUE(load_gx(cache).rows.empty());
    ASSERT_TRUE(cache.upsert(gx_row(1, 4)));
    EXPECT_EQ(load_gx(cache).rows.size(), 1u) << "the re-created table takes rows";
    cache.shutdown();
    RawDb check(db_path());
    EXPECT_EQ(check.count(), 1);
  }
}

TEST_F(PipelineCacheTest, TheCacheFolderIsCreatedWhenMissing) {
  PipelineCache::Options o = options();
  o.cache_dir = std::filesystem::path(dir.path()) / "not" / "there";
  PipelineCache cache;
  ASSERT_TRUE(cache.open(o));
  EXPECT_TRUE(std::filesystem::exists(o.cache_dir / kPipelineCacheFile));
}

TEST_F(PipelineCacheTest, TheSeedIsMergedRowByRowAndBadRowsAreSkipped) {
  const std::string resources = dir / "resources";
  std::filesystem::create_directories(resources);
  {
    RawDb seed(resources + "/" + kPipelineCacheSeedFile);
    seed.schema(1);
    seed.row(1, 11, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 1), 30);   // merged
    seed.row(1, 12, 12, kGxSize, blob(12, kGxSize, 2), 5);                       // merged, then pruned
    seed.row(1, 13, kGxVersion, kGxSize, blob(kGxVersion, 100, 3), 5);           // size is not the blob's
    // In 32 bits this size would become the blob's real one: with 2772 bytes, 4294970068 cut to
    // its low 32 bits is 2772 again. The row is skipped only if the comparison is made in 64 bits.
    seed.row(1, 14, kGxVersion, kGxSize + (int64_t{1} << 32), blob(kGxVersion, kGxSize, 4), 5);  // would wrap
    seed.row(300, 15, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 5), 5);     // type out of range
    // 8589934592 does not fit the 32-bit frame; cut down it would be 0 and would put the row first
    // in the load order.
    seed.row(1, 16, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 6), int64_t{1} << 33);  // frame out of range
    seed.row(1, 17, -1, kGxSize, blob(kGxVersion, kGxSize, 7), 5);               // negative version
  }
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options(resources)));
  // Hashes 11 and 12 are merged and 13 to 17 are skipped. An outdated version is no reason to skip
  // a row here; removing it is left to prune_outdated.
  EXPECT_EQ(cache.seed_counts().merged, 2u);
  EXPECT_EQ(cache.seed_counts().skipped, 5u);
  EXPECT_TRUE(logged("(2 rows merged, 5 rows skipped)"));
  // The load would pass over hash 12 in any case, so it is the row count at the end that shows the
  // pruning.
  ASSERT_TRUE(cache.prune_outdated());
  const Loaded loaded = load_gx(cache);
  ASSERT_EQ(loaded.rows.size(), 1u);
  EXPECT_EQ(loaded.rows[0], std::make_pair(uint8_t{1}, 30u));
  cache.shutdown();
  RawDb check(db_path());
  EXPECT_EQ(check.count(), 1) << "the outdated seed row was pruned";
}

// Seed rows that a load would not take: two of another shape, which the load passes over and
// keeps, and one the renderer refuses, which the seed skips. None of them is deleted by one start
// and merged back by the next: every start finds the same file and deletes nothing.
TEST_F(PipelineCacheTest, SeedRowsTheLoadDoesNotTakeAreNotDeletedAndMergedBackAtEveryStart) {
  const std::string resources = dir / "resources";
  std::filesystem::create_directories(resources);
  constexpr uint64_t kRefused = 33;
  {
    RawDb seed(resources + "/" + kPipelineCacheSeedFile);
    seed.schema(1);
    seed.row(1, 31, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 1), 3);   // taken
    // The version column is current and only the first word of the blob differs. The seed merges
    // the row, while the load judges the blob itself.
    seed.row(1, 32, kGxVersion, kGxSize, blob(12, kGxSize, 2), 4);           // another version word
    seed.row(1, 34, kGxVersion, 100, blob(kGxVersion, 100, 4), 6);           // another size
    seed.row(1, kRefused, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 3), 5);
  }
  PipelineCache::Options o = options(resources);
  o.accepts = [](ShaderType, uint32_t, std::span<const uint8_t>, uint64_t hash) { return hash != kRefused; };
  // The second turn opens the file the first one left, with the same seed.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    PipelineCache cache;
    ASSERT_TRUE(cache.open(o));
    // The count covers rows written over existing ones too: the second start also reports 3,
    // although the file already holds them.
    EXPECT_EQ(cache.seed_counts().merged, 3u);
    EXPECT_EQ(cache.seed_counts().skipped, 1u);
    std::vector<uint64_t> loaded;
    EXPECT_TRUE(cache.load(ShaderType::kGx, kGxVersion, kGxSize, [&](std::span<const uint8_t>, uint32_t, uint64_t hash) {
      loaded.push_back(hash);
      // Hash 33 would be refused here as well, which would delete it and raise rows_removed. It
      // does not get this far, because `accepts` kept it out of the file.
      return hash != kRefused;
    }));
    EXPECT_EQ(loaded, std::vector<uint64_t>{31});
    EXPECT_EQ(cache.rows_removed(), 0u);
    cache.shutdown();
    RawDb raw(db_path());
    EXPECT_EQ(raw.count(), 3);
    EXPECT_EQ(raw.count("hash = 33"), 0);
  }
}

// A seed whose index misses a row reads without a fault: the integrity check the caches open
// with names it, and none of its rows is merged.
TEST_F(PipelineCacheTest, ASeedWhoseIndexMissesARowIsNamedAndNotMerged) {
  const std::string resources = dir / "resources";
  std::filesystem::create_directories(resources);
  const std::string seed_file = resources + "/" + kPipelineCacheSeedFile;
  {
    RawDb seed(seed_file);
    seed.schema(1);
    for (int64_t hash = 1; hash <= 3; ++hash) seed.row(1, hash, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 1), 2);
  }
  std::string error;
  // The index entry goes but the table row stays, so a plain scan of the table would still find
  // three rows.
  ASSERT_TRUE(corvane::gx::testing::drop_from_unique_index(seed_file, "pipeline_cache", 2, &error)) << error;
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options(resources)));  // the cache itself is fine: only the seed is left out
  // The two rows whose index entries are intact are left out as well: a damaged seed is rejected
  // whole.
  EXPECT_EQ(cache.seed_counts().merged, 0u);
  EXPECT_TRUE(logged("Bundled pipeline cache '" + seed_file + "' is damaged (integrity check: "));
  EXPECT_TRUE(logged("): it is not used"));
  EXPECT_FALSE(logged("Seeded pipeline cache"));
  EXPECT_TRUE(load_gx(cache).rows.empty());
}

TEST_F(PipelineCacheTest, ASeedWrittenInWalModeIsReadToo) {
  const std::string resources = dir / "res";
  {
    // A copy of a cache this program wrote (WAL journal) serves as the seed.
    PipelineCache writer;
    PipelineCache::Options o = options();
    o.cache_dir = resources;
    ASSERT_TRUE(writer.open(o));
    ASSERT_TRUE(writer.upsert(gx_row(21, 7, 4)));
    // Closing the last connection makes SQLite copy the write-ahead log into the main file, so the
    // rename of that one file takes the row along. The file header still marks it as WAL mode.
    writer.shutdown();
    std::filesystem::rename(std::filesystem::path(resources) / kPipelineCacheFile,
                            std::filesystem::path(resources) / kPipelineCacheSeedFile);
  }
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options(resources)));
  EXPECT_EQ(cache.seed_counts().merged, 1u);
  EXPECT_EQ(load_gx(cache).rows.size(), 1u);
}

TEST_F(PipelineCacheTest, WithoutASeedTheCacheWorksAndSaysSo) {
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options(dir / "nowhere")));
  // The division binds before the addition, so the path is joined first; the closing quote belongs
  // to the expected message.
  EXPECT_TRUE(logged("No bundled initial pipeline cache found at '" + dir / "nowhere/initial_pipeline_cache.db'"));
  EXPECT_TRUE(cache.upsert(gx_row(1, 1)));
}

TEST_F(PipelineCacheTest, RowsLoadInFirstFrameOrderRowsOfAnotherShapeStayAndRefusedRowsAreDeleted) {
  {
    RawDb raw(db_path());
    raw.schema(1);
    raw.row(1, 1, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 1), 40);
    raw.row(1, 2, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 2), 10);
    raw.row(1, 3, kGxVersion, kGxSize, blob(kGxVersion, kGxSize, 3), 40);  // same frame: rowid order
    raw.row(1, 4, kGxVersion, kGxSize, blob(12, kGxSize, 4), 1);           // starts with another version
    raw.row(1, 5, kGxVersion, 100, blob(kGxVersion, 100, 5), 1);            // not 2772 bytes
    raw.row(0, 6, 5, 8, blob(5, 8, 6), 1);                                  // a clear row
  }
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options()));
  const Loaded loaded = load_gx(cache);
  // Frame 10 comes before the two rows of frame 40, and those keep their insertion order. Hashes 4
  // and 5 have frame 1 and would lead the list if they were handed over.
  const std::vector<std::pair<uint8_t, uint32_t>> expected = {{2, 10}, {1, 40}, {3, 40}};
  EXPECT_EQ(loaded.rows, expected);
  EXPECT_EQ(cache.rows_removed(), 0u) << "rows of another shape are passed over, not deleted";
  // A row the loader refuses is deleted; the others stay.
  std::vector<uint64_t> clears;
  EXPECT_TRUE(cache.load(ShaderType::kClear, 5, 8, [&](std::span<const uint8_t>, uint32_t, uint64_t hash) {
    clears.push_back(hash);
    return false;
  }));
  EXPECT_EQ(clears, std::vector<uint64_t>{6});
  EXPECT_EQ(cache.rows_removed(), 1u);
  cache.shutdown();
  RawDb raw(db_path());
  // Six rows were stored and the refused clear row is the one deleted.
  EXPECT_EQ(raw.count(), 5);
  EXPECT_EQ(raw.count("hash IN (4, 5)"), 2);
  EXPECT_EQ(raw.count("hash = 6"), 0);
}

TEST_F(PipelineCacheTest, TheWriterDeletesTheRowOfARefusedConfiguration) {
  {
    PipelineCache cache;
    ASSERT_TRUE(cache.open(options()));
    // The rows are stored directly before the writer starts, since afterwards the connection
    // belongs to the writer thread.
    ASSERT_TRUE(cache.upsert(gx_row(7, 10, 7)));
    ASSERT_TRUE(cache.upsert(gx_row(8, 20, 8)));
    cache.start_writer();
    cache.enqueue_removal(ShaderType::kGx, 7);
    cache.enqueue_removal(ShaderType::kGx, 12345);  // no such row: nothing happens
    cache.shutdown();
    // The writer is not paused here, so it may take the two removals in one batch or in two; the
    // exact number of commits depends on timing.
    EXPECT_TRUE(cache.commits() >= 1);
  }
  PipelineCache again;
  ASSERT_TRUE(again.open(options()));
  EXPECT_EQ(load_gx(again).rows, (std::vector<std::pair<uint8_t, uint32_t>>{{8, 20}}));
}

TEST_F(PipelineCacheTest, AnUpsertKeepsTheEarlierFrameAndTakesTheNewBlob) {
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options()));
  ASSERT_TRUE(cache.upsert(gx_row(99, 10, 1)));
  ASSERT_TRUE(cache.upsert(gx_row(99, 50, 2)));
  // Frames 10 and 50 give the minimum 10, while the blob is the second one. The upsert below
  // lowers the frame to 3 and replaces the blob again.
  EXPECT_EQ(load_gx(cache).rows, (std::vector<std::pair<uint8_t, uint32_t>>{{2, 10}}));
  ASSERT_TRUE(cache.upsert(gx_row(99, 3, 3)));
  EXPECT_EQ(load_gx(cache).rows, (std::vector<std::pair<uint8_t, uint32_t>>{{3, 3}}));
}

TEST_F(PipelineCacheTest, TheWriterCommitsABatchAndRetriesAFailedCommitOnce) {
  struct Case {
    uint32_t failing_commits;
    int64_t rows_kept;
    uint64_t commits, dropped;
  };
  // With one failure the batch is queued again and its second commit succeeds, so one commit is
  // counted. With two, both tries of each row are used up and all five are dropped.
  for (const Case& c : {Case{0, 5, 1, 0}, Case{1, 5, 1, 0}, Case{2, 0, 0, 5}}) {
    SCOPED_TRACE(c.failing_commits);
    std::filesystem::remove_all(dir.path());
    PipelineCache cache;
    ASSERT_TRUE(cache.open(options()));
    cache.fail_commits(c.failing_commits);
    // Pausing before the start lets all five rows gather in the queue. Otherwise the writer could
    // take them in several batches, and the expected count of one commit would not hold.
    cache.pause_writer();
    cache.start_writer();
    for (uint64_t h = 1; h <= 5; ++h) cache.enqueue(gx_row(h, static_cast<uint32_t>(h)));
    cache.resume_writer();
    cache.shutdown();  // drains the queue first
    EXPECT_EQ(cache.commits(), c.commits) << "one transaction for the whole batch";
    EXPECT_EQ(cache.rows_dropped(), c.dropped);
    RawDb check(db_path());
    EXPECT_EQ(check.count(), c.rows_kept);
    if (c.failing_commits) {
      EXPECT_TRUE(logged("Failed to commit transaction"));
    }
  }
}

TEST_F(PipelineCacheTest, AFailedCommitLeavesTheCacheEnabledForLaterRows) {
  PipelineCache cache;
  ASSERT_TRUE(cache.open(options()));
  // Two failures use up both tries of the first row and leave none for the commit of the second.
  cache.fail_commits(2);
  cache.pause_writer();
  cache.start_writer();
  cache.enqueue(gx_row(1, 1));
  cache.resume_writer();
  while (cache.rows_dropped() == 0) std::this_thread::yield();
  EXPECT_TRUE(cache.enabled());
  // The second row is queued only after the first has been dropped. Earlier, it could share a
  // batch with the first row and meet one of the failing commits itself.
  cache.enqueue(gx_row(2, 2));
  cache.shutdown();
  RawDb check(db_path());
  EXPECT_EQ(check.count("hash = 2"), 1);
  EXPECT_EQ(check.count("hash = 1"), 0);
}

TEST_F(PipelineCacheTest, ADisabledCacheDropsRowsAndALaterOpenWorksAgain) {
  PipelineCache cache;
  cache.enqueue(gx_row(1, 1));  // never opened: dropped, nothing happens
  ASSERT_TRUE(cache.open(options()));
  // Shutdown closes the database and leaves the object disabled but reusable: the next open
  // enables it again.
  cache.shutdown();
  EXPECT_FALSE(cache.enabled());
  ASSERT_TRUE(cache.open(options()));
  EXPECT_TRUE(cache.enabled());
}

}  // namespace
}  // namespace corvane::gfx
