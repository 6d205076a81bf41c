// The GPU blob cache in a temporary folder: Dawn's size-probe protocol, values stored compressed
// only when that shrinks them, the prune of keys a run did not use with its vacuum threshold,
// schema re-creation, and damaged entries (size, frame or checksum wrong, another key's row),
// which set the whole file aside.
#include "platform/gx/blob_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/gfx/test_support.h"
#include "portable/testing/temp_dir.h"

namespace corvane::gpu::cache {
namespace {

using gfx::testing::logged;
using zarn::testing::TempDir;
using Bytes = std::vector<uint8_t>;

std::string key_of(int i) { return "dawn key " + std::to_string(i); }

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

struct Row {
  int64_t bytes = -1, size = -1, compressed = -1;
};

// The stored row of a key, read with plain SQLite.
Row stored(const std::string& db, const std::string& key) {
  const BlobCache::Key k = BlobCache::digest(key.data(), key.size());
  sqlite3* c = nullptr;
  sqlite3_open(db.c_str(), &c);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c, "SELECT length(value), size, compressed FROM cache WHERE key = ?", -1, &s, nullptr);
  sqlite3_bind_blob(s, 1, k.data(), 16, SQLITE_STATIC);
  Row r;
  if (sqlite3_step(s) == SQLITE_ROW) r = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)};
  sqlite3_finalize(s);
  sqlite3_close(c);
  return r;
}

void exec(const std::string& db, const std::string& sql) {
  sqlite3* c = nullptr;
  sqlite3_open(db.c_str(), &c);
  ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(c);
}

class BlobCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(&gfx::testing::capture, 0);
    gfx::testing::log_lines().clear();
  }
  void store(BlobCache& c, const std::string& key, const Bytes& value) {
    c.store_blob(key.data(), key.size(), value.data(), value.size());
  }
  size_t load(BlobCache& c, const std::string& key, Bytes* out, size_t size) {
    return c.load_blob(key.data(), key.size(), out ? out->data() : nullptr, size);
  }
  std::string db() const { return dir / kBlobCacheFile; }
  TempDir dir{"blob-cache"};
};

TEST_F(BlobCacheTest, DawnAsksTheSizeFirstAndOnlyACopyCountsTheKeyAsUsed) {
  const Bytes value = random_bytes(1000, 1);
  { BlobCache writer(dir.path()); store(writer, "k", value); }
  BlobCache cache(dir.path());
  EXPECT_EQ(load(cache, "k", nullptr, 0), value.size());
  EXPECT_EQ(cache.used_key_count(), 0u);
  Bytes small(10);
  EXPECT_EQ(load(cache, "k", &small, small.size()), value.size()) << "another size: the size again, nothing copied";
  EXPECT_EQ(cache.used_key_count(), 0u);
  Bytes out(value.size());
  EXPECT_EQ(load(cache, "k", &out, out.size()), value.size());
  EXPECT_EQ(out, value);
  EXPECT_EQ(cache.used_key_count(), 1u);
  EXPECT_EQ(load(cache, "absent", nullptr, 0), 0u);
}

TEST_F(BlobCacheTest, ValuesAreCompressedOnlyWhenThatMakesThemSmaller) {
  BlobCache cache(dir.path());
  const Bytes zeros(4096, 0), noise = random_bytes(4096, 2);
  store(cache, "zeros", zeros);
  store(cache, "noise", noise);
  const Row z = stored(db(), "zeros"), n = stored(db(), "noise");
  EXPECT_EQ(z.compressed, 1);
  EXPECT_EQ(z.size, 4096);
  EXPECT_LT(z.bytes, 4096);
  EXPECT_EQ(n.compressed, 0);
  EXPECT_EQ(n.size, 4096);
  EXPECT_EQ(n.bytes, 4096);
  for (const auto& [key, value] : {std::pair{"zeros", zeros}, std::pair{"noise", noise}}) {
    Bytes out(value.size());
    EXPECT_EQ(load(cache, key, &out, out.size()), value.size());
    EXPECT_EQ(out, value) << key;
  }
}

TEST_F(BlobCacheTest, PruneDeletesUnusedKeysAndVacuumsFromAQuarterOn) {
  struct Case {
    int used;
    bool vacuumed;
  };
  for (const Case& c : {Case{70, true}, Case{90, false}}) {
    SCOPED_TRACE(c.used);
    std::filesystem::remove_all(dir.path());
    {
      BlobCache writer(dir.path());
      for (int i = 0; i < 100; ++i) store(writer, key_of(i), random_bytes(64, i));
    }
    BlobCache cache(dir.path());
    Bytes out(64);
    for (int i = 0; i < c.used; ++i) ASSERT_EQ(load(cache, key_of(i), &out, 64), 64u);
    const PruneResult r = cache.prune();
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.rows_before, 100);
    EXPECT_EQ(r.deleted, 100 - c.used);
    EXPECT_EQ(r.vacuumed, c.vacuumed);
    EXPECT_TRUE(r.checkpointed);
    EXPECT_EQ(load(cache, key_of(c.used), nullptr, 0), 0u) << "an unused key is gone";
    EXPECT_EQ(load(cache, key_of(0), nullptr, 0), 64u) << "a used key stays";
    EXPECT_TRUE(logged("Pruned " + std::to_string(100 - c.used) + " stale Dawn cache entries"));
  }
}

TEST_F(BlobCacheTest, ARunThatUsedNoKeySkipsThePrune) {
  BlobCache cache(dir.path());
  ASSERT_TRUE(cache.open());
  EXPECT_FALSE(cache.prune().ran);
  EXPECT_TRUE(logged("Skipping Dawn cache prune because no cache keys were used"));
}

TEST_F(BlobCacheTest, AnotherSchemaIsRecreatedEmpty) {
  { BlobCache writer(dir.path()); store(writer, "k", Bytes(32, 1)); }
  exec(db(), "UPDATE corvane_schema SET value = 1");
  BlobCache cache(dir.path());
  EXPECT_EQ(load(cache, "k", nullptr, 0), 0u);
  store(cache, "k", Bytes(32, 2));
  EXPECT_EQ(load(cache, "k", nullptr, 0), 32u);
}

// Every way an entry can be damaged: each is answered as a miss on the size query already (Dawn
// never learns a size its copy would not get), and the file is set aside whole with one warning:
// the damaged row is still in the copy set aside, the new file starts empty, and the next store
// of the key is served.
TEST_F(BlobCacheTest, ADamagedEntrySetsTheFileAsideAndIsAnsweredAsAMiss) {
  const Bytes raw_value = random_bytes(100, 3), packed_value(5000, 7);
  auto write_both = [&] {
    BlobCache writer(dir.path());
    store(writer, "raw", raw_value);
    store(writer, "packed", packed_value);
  };
  const BlobCache::Key raw = BlobCache::digest("raw", 3), packed = BlobCache::digest("packed", 6);
  auto hex = [](const BlobCache::Key& k) {
    std::string s = "X'";
    for (uint8_t b : k) s += fmt::format("{:02X}", b);
    return s + "'";
  };
  struct Case {
    std::string sql;
    std::string key;
  };
  // A value changed with its length kept: one byte of the raw value, one byte inside the
  // compressed frame; and the row of another key under the key asked for, as a damaged index
  // would serve it: its value and checksum are whole, only not the key's.
  const std::string other_row = "DELETE FROM cache WHERE key = " + hex(raw) + "; UPDATE cache SET key = " + hex(raw) +
                                " WHERE key = " + hex(packed);
  const Case cases[] = {{"UPDATE cache SET size = 101 WHERE key = " + hex(raw), "raw"},
                        {"UPDATE cache SET size = 4611686018427387904 WHERE key = " + hex(raw), "raw"},
                        {"UPDATE cache SET size = -5 WHERE key = " + hex(raw), "raw"},
                        {"UPDATE cache SET compressed = 7 WHERE key = " + hex(raw), "raw"},
                        {"UPDATE cache SET compressed = 1 WHERE key = " + hex(raw), "raw"},
                        {"UPDATE cache SET size = 4999 WHERE key = " + hex(packed), "packed"},
                        {"UPDATE cache SET value = X'00112233' WHERE key = " + hex(packed), "packed"},
                        {"UPDATE cache SET value = substr(value, 1, 49) || X'5A' || substr(value, 51) WHERE key = " +
                             hex(raw), "raw"},
                        {"UPDATE cache SET value = substr(value, 1, length(value) - 3) || X'000000' WHERE key = " +
                             hex(packed), "packed"},
                        {"UPDATE cache SET checksum = checksum + 1 WHERE key = " + hex(raw), "raw"},
                        {other_row, "raw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::filesystem::remove_all(dir.path());
    write_both();
    exec(db(), c.sql);
    const Row damaged = stored(db(), c.key);
    gfx::testing::log_lines().clear();
    BlobCache cache(dir.path());
    EXPECT_EQ(load(cache, c.key, nullptr, 0), 0u);
    EXPECT_EQ(cache.files_set_aside(), 1u);
    EXPECT_EQ(std::count_if(gfx::testing::log_lines().begin(), gfx::testing::log_lines().end(),
                            [](const std::string& l) { return l.find("set aside as") != std::string::npos; }),
              1);
    EXPECT_EQ(stored(db() + ".set-aside", c.key).size, damaged.size) << "the damaged file is kept aside";
    EXPECT_EQ(stored(db(), c.key).size, -1) << "the new file is empty";
    const Bytes& good = c.key == "raw" ? raw_value : packed_value;
    const std::string other = c.key == "raw" ? "packed" : "raw";
    EXPECT_EQ(load(cache, other, nullptr, 0), 0u) << "nothing of the damaged file is served";
    store(cache, c.key, good);
    Bytes out(good.size());
    EXPECT_EQ(load(cache, c.key, &out, out.size()), good.size());
    EXPECT_EQ(out, good);
  }
}

// Between Dawn's two calls the stored row may change (another process, damage): the copy is the
// value the size query checked, never bytes of another size or unchecked ones.
TEST_F(BlobCacheTest, TheCopyIsTheValueTheSizeQueryChecked) {
  const Bytes value = random_bytes(300, 4);
  BlobCache cache(dir.path());
  store(cache, "k", value);
  ASSERT_EQ(load(cache, "k", nullptr, 0), value.size());
  exec(db(), "UPDATE cache SET value = zeroblob(300)");
  Bytes out(value.size());
  EXPECT_EQ(load(cache, "k", &out, out.size()), value.size());
  EXPECT_EQ(out, value);
  EXPECT_EQ(load(cache, "k", nullptr, 0), 0u) << "read afresh, the damaged row is refused";
}

}  // namespace
}  // namespace corvane::gpu::cache
