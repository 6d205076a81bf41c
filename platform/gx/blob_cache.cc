#include "platform/gx/blob_cache.h"

#include <xxhash.h>
#include <zstd.h>

#include <cstring>
#include <memory>

#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/gpu/context.h"

namespace corvane::gpu::cache {
namespace {

constexpr log::Module kLog{"corvane::gpu::cache"};

// Drops every old entry; the schema row follows through a bound insert.
constexpr const char* kCreateTable =
    "DROP TABLE IF EXISTS cache;\n"
    "CREATE TABLE cache (\n"
    "  key BLOB PRIMARY KEY NOT NULL,\n"
    "  value BLOB NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  compressed INTEGER NOT NULL,\n"
    "  checksum INTEGER NOT NULL\n"
    ");\n"
    "DELETE FROM corvane_schema;";
constexpr const char* kSelect = "SELECT value, size, compressed, checksum FROM cache WHERE key = ?";
constexpr const char* kReplace =
    "REPLACE INTO cache (key, value, size, compressed, checksum) VALUES (?, ?, ?, ?, ?)";
constexpr const char* kDelete = "DELETE FROM cache WHERE key = ?";
constexpr const char* kPruneTable =
    "CREATE TEMP TABLE IF NOT EXISTS cache_keys_used (key BLOB PRIMARY KEY NOT NULL);DELETE FROM cache_keys_used;";
constexpr const char* kPruneInsert = "INSERT OR IGNORE INTO cache_keys_used (key) VALUES (?)";
constexpr const char* kCount = "SELECT COUNT(*) FROM cache";
constexpr const char* kPruneDelete =
    "DELETE FROM cache WHERE NOT EXISTS (  SELECT 1 FROM cache_keys_used WHERE cache_keys_used.key = cache.key)";
constexpr const char* kVacuum = "VACUUM;";
constexpr const char* kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE);";
// Deleting at least this share of the rows is worth rewriting the file.
constexpr int64_t kVacuumPercent = 25;

void log_failed(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) log::error(kLog, "SQLite operation failed: {}", sqlite::error_text(db));
}

// The checksum stored with a value: XXH3-64 of the uncompressed bytes, as SQLite's signed integer.
int64_t checksum_of(const void* value, size_t size) {
  return static_cast<int64_t>(XXH3_64bits(value, size));
}

}  // namespace

BlobCache::Key BlobCache::digest(const void* key, size_t key_size) {
  const XXH128_hash_t h = XXH3_128bits(key, key_size);
  Key out;
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(h.low64 >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(h.high64 >> (8 * i));
  }
  return out;
}

bool BlobCache::disabled() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}

size_t BlobCache::used_key_count() const {
  std::lock_guard lock(mutex_);
  return used_.size();
}

uint64_t BlobCache::damaged_entries() const {
  std::lock_guard lock(mutex_);
  return damaged_;
}

bool BlobCache::open() {
  std::lock_guard lock(mutex_);
  return open_locked();
}

// ---- Open ------------------------------------------------------------------------------------

bool BlobCache::open_locked() {
  if (disabled_) return false;
  if (db_) return true;
  log::debug(kLog, "SQLite version {}", sqlite3_libversion());
  const std::filesystem::path path = dir_ / kBlobCacheFile;
  log::debug(kLog, "Using dawn cache at {}", fs::path_to_utf8(path));
  if (const std::string problem = sqlite::database_path_problem(path); !problem.empty()) {
    log::warn(kLog, "Dawn cache: {}, not a file: it is left alone and compiled blobs are not cached", problem);
    disabled_ = true;
    return false;
  }
  int code = SQLITE_OK;
  bool ok = dir_.empty() || fs::create_directory(dir_);
  if (!ok) log::error(kLog, "Failed to create the cache folder '{}': {}", fs::path_to_utf8(dir_), sdl::error());
  if (ok) ok = open_database(&code);
  if (!ok && sqlite::is_damaged(code) && !rebuilt_) {
    // Compiled blobs are made again by the device: a damaged file is started afresh, once.
    rebuilt_ = true;
    log::warn(kLog, "Dawn cache '{}' is damaged ({}); rebuilding it", fs::path_to_utf8(path), sqlite3_errstr(code));
    ok = sqlite::remove_database_files(path) && open_database(&code);
  }
  if (!ok) {
    log::error(kLog, "SQLite DB init failed");
    disabled_ = true;
    return false;
  }
  log::debug(kLog, "SQLite cache init succeeded");
  return true;
}

bool BlobCache::open_database(int* code) {
  const std::string path = fs::path_to_utf8(dir_ / kBlobCacheFile);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto fail = [&] {
    *code = sqlite3_extended_errcode(db_);
    close_locked();
    return false;
  };
  if (rc != SQLITE_OK) {
    log::error(kLog, "Failed to open database: {}", sqlite::error_text(db_));
    return fail();
  }
  sqlite3_extended_result_codes(db_, 1);
  if (sqlite3_busy_timeout(db_, busy_timeout_ms_) != SQLITE_OK)
    log::warn(kLog, "Failed to set busy timeout: {}", sqlite::error_text(db_));
  std::string error;
  if (!sqlite::exec(db_, sqlite::kCachePragmas, &error)) {
    log::error(kLog, "Failed to set pragmas: {}", error);
    return fail();
  }
  {
    sqlite::TransactionGuard tx(db_, kLog);
    bool ok = tx.begin("BEGIN IMMEDIATE");
    if (!ok) log::error(kLog, "Failed to open schema check transaction");
    if (ok && !(ok = sqlite::exec(db_, sqlite::kSchemaTable, &error)))
      log::error(kLog, "Failed to create schema table: {}", error);
    bool present = false;
    if (ok && !(ok = sqlite::has_schema(db_, kBlobCacheSchema, &present, &error)))
      log::error(kLog, "Failed to check schema table: {}", error);
    if (ok && !present && !(ok = sqlite::write_schema(db_, kCreateTable, kBlobCacheSchema, &error)))
      log::error(kLog, "Failed to update schema: {}", error);
    if (ok) ok = tx.commit();
    if (!ok) {
      log::error(kLog, "Failed to validate schema");
      tx.rollback();
      return fail();
    }
  }
  if (!select_.prepare(db_, kSelect, true) || !replace_.prepare(db_, kReplace, true) ||
      !delete_.prepare(db_, kDelete, true)) {
    log::error(kLog, "Failed to prepare statement: {}", sqlite::error_text(db_));
    return fail();
  }
  return true;
}

// ---- Load and store --------------------------------------------------------------------------

size_t BlobCache::load_blob(const void* key, size_t key_size, void* value, size_t value_size) {
  std::lock_guard lock(mutex_);
  if (!open_locked()) return 0;
  const Key k = digest(key, key_size);
  // The copy that follows a size query is served from the value that query checked.
  const bool held = held_valid_ && held_key_ == k;
  if (!held && read_entry(k) != 1) return 0;
  const size_t size = held_.size();
  if (!value || value_size != size) return size;  // Dawn asks for the size first
  if (size) std::memcpy(value, held_.data(), size);
  held_valid_ = false;
  held_.clear();
  used_.push_back(k);
  return size;
}

int BlobCache::read_entry(const Key& k) {
  held_valid_ = false;
  held_.clear();
  sqlite::TransactionGuard tx(db_, kLog);
  if (!tx.begin("BEGIN")) {
    log::error(kLog, "Failed to open load transaction");
    return 0;
  }
  sqlite3_stmt* s = select_.get();
  log_failed(db_, sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC));
  int result = 0;
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(s, 0);
    const void* frame = blob ? blob : "";  // an empty value has no pointer
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(s, 0));
    const int64_t size = sqlite3_column_int64(s, 1), compressed = sqlite3_column_int64(s, 2);
    const int64_t checksum = sqlite3_column_int64(s, 3);
    // Everything about the entry is checked before Dawn hears its size: the size is one Dawn may
    // allocate, the value decompresses to exactly that size, and its bytes are the ones stored.
    result = -1;
    if (size < 0 || static_cast<uint64_t>(size) > kMaxValueSize || (compressed != 0 && compressed != 1)) {
      log::warn(kLog, "Cache entry holds an impossible size or flag ({} bytes, compressed {})", size, compressed);
    } else if (compressed) {
      // The frame's own size is checked before anything is allocated for it: a damaged frame
      // header or size field.
      const uint64_t declared = ZSTD_getFrameContentSize(frame, bytes);
      if (declared != static_cast<uint64_t>(size)) {
        log::error(kLog, "zstd decompression size mismatch: expected {}, got {}", size, declared);
      } else {
        held_.resize(static_cast<size_t>(size));
        const size_t got = ZSTD_decompress(held_.data(), held_.size(), frame, bytes);
        if (ZSTD_isError(got)) log::error(kLog, "zstd decompression error: {}", ZSTD_getErrorName(got));
        else if (got != held_.size()) log::error(kLog, "zstd decompression size mismatch: expected {}, got {}", size, got);
        else result = 1;
      }
    } else if (bytes != static_cast<size_t>(size) || (!blob && size != 0)) {
      log::error(kLog, "Cache entry is missing raw value data");
    } else {
      held_.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + bytes);
      result = 1;
    }
    if (result == 1 && checksum_of(held_.data(), held_.size()) != checksum) {
      log::error(kLog, "Cache entry checksum mismatch: its value was changed");
      result = -1;
    }
  } else if (rc != SQLITE_DONE) {
    log::error(kLog, "Looking up cache key failed: {}", sqlite::error_text(db_));
  }
  if (sqlite3_reset(s) != SQLITE_OK && rc == SQLITE_ROW) log_failed(db_, SQLITE_ERROR);
  sqlite3_clear_bindings(s);
  tx.rollback();
  if (result == 1) {
    held_valid_ = true;
    held_key_ = k;
    return 1;
  }
  held_.clear();
  if (result == -1) delete_entry(k);
  return result;
}

// A damaged entry is gone for good: the next run compiles and stores it afresh.
void BlobCache::delete_entry(const Key& k) {
  sqlite3_stmt* s = delete_.get();
  const bool ok = sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC) == SQLITE_OK &&
                  sqlite3_step(s) == SQLITE_DONE;
  if (ok) log::warn(kLog, "Deleted a damaged Dawn cache entry; it is compiled again");
  else log::warn(kLog, "Failed to delete a damaged Dawn cache entry: {}", sqlite::error_text(db_));
  delete_.reset();
  ++damaged_;
}

void BlobCache::store_blob(const void* key, size_t key_size, const void* value, size_t value_size) {
  std::lock_guard lock(mutex_);
  if (value_size > kMaxValueSize || !open_locked()) return;
  sqlite::TransactionGuard tx(db_, kLog);
  if (!tx.begin("BEGIN IMMEDIATE")) {
    log::error(kLog, "Failed to open store transaction");
    return;
  }
  const size_t bound = ZSTD_compressBound(value_size);
  if (ZSTD_isError(bound)) {
    log::error(kLog, "Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
    return;
  }
  if (compressed_.size() < bound) compressed_.resize(bound);
  const size_t packed = ZSTD_compress(compressed_.data(), compressed_.size(), value, value_size, ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(packed)) {
    log::error(kLog, "ZSTD compression error: {}", ZSTD_getErrorName(packed));
    return;
  }
  const bool compress = packed < value_size;
  const Key k = digest(key, key_size);
  if (held_valid_ && held_key_ == k) held_valid_ = false;  // the held value is the old one
  sqlite3_stmt* s = replace_.get();
  log_failed(db_, sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC));
  const void* data = compress ? compressed_.data() : (value_size ? value : "");
  log_failed(db_, sqlite3_bind_blob64(s, 2, data, compress ? packed : value_size, SQLITE_STATIC));
  log_failed(db_, sqlite3_bind_int64(s, 3, static_cast<int64_t>(value_size)));
  log_failed(db_, sqlite3_bind_int(s, 4, compress ? 1 : 0));
  log_failed(db_, sqlite3_bind_int64(s, 5, checksum_of(value_size ? value : "", value_size)));
  if (sqlite3_step(s) == SQLITE_DONE) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (tx.commit()) used_.push_back(k);
  } else {
    log::error(kLog, "Failed to insert row: {}", sqlite::error_text(db_));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
}

// ---- Prune -----------------------------------------------------------------------------------

PruneResult BlobCache::prune() {
  std::lock_guard lock(mutex_);
  PruneResult r;
  if (!open_locked()) return r;
  if (used_.empty()) {
    log::warn(kLog, "Skipping Dawn cache prune because no cache keys were used");
    return r;
  }
  {
    sqlite::TransactionGuard tx(db_, kLog);
    if (!tx.begin("BEGIN IMMEDIATE")) {
      log::error(kLog, "Failed to open dawn cache prune transaction");
      return r;
    }
    std::string error;
    if (!sqlite::exec(db_, kPruneTable, &error)) {
      log::error(kLog, "Failed to prepare dawn cache prune key table: {}", error);
      return r;
    }
    sqlite::Statement insert;
    if (!insert.prepare(db_, kPruneInsert)) {
      log::error(kLog, "Failed to prepare dawn cache prune key insert: {}", sqlite::error_text(db_));
      return r;
    }
    for (const Key& k : used_) {
      if (sqlite3_bind_blob(insert.get(), 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC) != SQLITE_OK) {
        log::error(kLog, "Failed to bind dawn cache prune key: {}", sqlite::error_text(db_));
        return r;
      }
      if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        log::error(kLog, "Failed to insert dawn cache prune key: {}", sqlite::error_text(db_));
        return r;
      }
      insert.reset();
    }
    sqlite::Statement count;
    if (!count.prepare(db_, kCount)) {
      log::error(kLog, "Failed to prepare statement '{}': {}", kCount, sqlite::error_text(db_));
      return r;
    }
    if (sqlite3_step(count.get()) != SQLITE_ROW) {
      log::error(kLog, "Failed to execute statement '{}': {}", kCount, sqlite::error_text(db_));
      return r;
    }
    r.rows_before = sqlite3_column_int64(count.get(), 0);
    if (!sqlite::exec(db_, kPruneDelete, &error)) {
      log::error(kLog, "Failed to prune dawn cache rows: {}", error);
      return r;
    }
    r.deleted = sqlite3_changes64(db_);
    if (!tx.commit()) return r;
  }
  r.ran = true;
  if (r.deleted == 0) {
    log::debug(kLog, "Dawn cache prune completed; no stale entries found");
    return r;
  }
  log::info(kLog, "Pruned {} stale Dawn cache entries", r.deleted);
  std::string error;
  if (r.rows_before != 0 && r.deleted * 100 >= r.rows_before * kVacuumPercent) {
    if (!sqlite::exec(db_, kVacuum, &error)) {
      log::warn(kLog, "Failed to vacuum dawn cache after pruning: {}", error);
      return r;
    }
    r.vacuumed = true;
  }
  if (sqlite::exec(db_, kCheckpoint, &error)) r.checkpointed = true;
  else log::warn(kLog, "Failed to checkpoint dawn cache WAL: {}", error);
  return r;
}

// ---- Close -----------------------------------------------------------------------------------

void BlobCache::close() {
  std::lock_guard lock(mutex_);
  close_locked();
}

void BlobCache::close_locked() {
  compressed_.clear();
  compressed_.shrink_to_fit();
  used_.clear();
  held_valid_ = false;
  held_.clear();
  held_.shrink_to_fit();
  log_failed(db_, select_.finalize());
  log_failed(db_, replace_.finalize());
  log_failed(db_, delete_.finalize());
  if (db_) log_failed(db_, sqlite3_close_v2(db_));
  db_ = nullptr;
}

// ---- The process's cache -----------------------------------------------------------------------

namespace {

std::unique_ptr<BlobCache>& process_cache() {
  static std::unique_ptr<BlobCache> cache;
  return cache;
}

size_t load_callback(const void* key, size_t key_size, void* value, size_t value_size) {
  return load_blob(key, key_size, value, value_size);
}
void store_callback(const void* key, size_t key_size, const void* value, size_t value_size) {
  store_blob(key, key_size, value, value_size);
}

}  // namespace

void install(const std::filesystem::path& cache_dir) {
  process_cache() = std::make_unique<BlobCache>(cache_dir);
  set_blob_cache({&load_callback, &store_callback, &close});
}

size_t load_blob(const void* key, size_t key_size, void* value, size_t value_size) {
  return process_cache() ? process_cache()->load_blob(key, key_size, value, value_size) : 0;
}
void store_blob(const void* key, size_t key_size, const void* value, size_t value_size) {
  if (process_cache()) process_cache()->store_blob(key, key_size, value, value_size);
}
PruneResult prune() { return process_cache() ? process_cache()->prune() : PruneResult{}; }
void close() {
  if (process_cache()) process_cache()->close();
}

}  // namespace corvane::gpu::cache
