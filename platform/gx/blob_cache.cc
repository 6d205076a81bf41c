#include "platform/gx/blob_cache.h"

#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/gpu/context.h"
#include "portable/printable_path.h"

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

// The checksum stored with a value: XXH3-64 of the key digest followed by the uncompressed bytes,
// as SQLite's signed integer. With the key in it, the row of another key fails it too.
int64_t checksum_of(const BlobCache::Key& key, const void* value, size_t size) {
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), &XXH3_freeState);
  XXH3_64bits_reset(state.get());
  XXH3_64bits_update(state.get(), key.data(), key.size());
  XXH3_64bits_update(state.get(), value, size);
  return static_cast<int64_t>(XXH3_64bits_digest(state.get()));
}

// After a failed step: SQLite's error text when it says the file is damaged, else empty.
std::string damage_of(sqlite3* db) { return sqlite::failure_of(db).damage(); }

// The table and its key's index; the key's 16 bytes are in both.
constexpr int kBtrees = 2;
constexpr uint64_t kRowKeyBytes = 2 * 16 + 32;

const sqlite::CacheTexts kTexts{
    kLog,
    "Dawn cache",
    "compiled blobs are not cached",
    "shaders and pipelines are compiled afresh",
    "what is compiled from now on is not kept, and the next start compiles it afresh",
    "Failed to set busy timeout: {}"};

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

BlobCache::BlobCache(std::filesystem::path cache_dir, int busy_timeout_ms, uint64_t keep_free)
    : dir_(std::move(cache_dir)), busy_timeout_ms_(busy_timeout_ms), file_(kTexts, kBtrees) {
  file_.set_path(dir_ / kBlobCacheFile);
  file_.keep_free(keep_free);
}

uint64_t BlobCache::files_set_aside() const { return file_.files_set_aside(); }

bool BlobCache::open() {
  std::lock_guard lock(mutex_);
  return open_locked();
}

// ---- Open ------------------------------------------------------------------------------------

bool BlobCache::open_locked() {
  if (disabled_) return false;
  if (db_) return true;
  log::debug(kLog, "SQLite version {}", sqlite3_libversion());
  log::debug(kLog, "Using dawn cache at {}", zarn::printable_path(file_.path()));
  std::string damage;
  if (open_database(&damage)) {
    log::debug(kLog, "SQLite cache init succeeded");
    return true;
  }
  if (damage.empty()) {
    disabled_ = true;  // said by the open
    return false;
  }
  replace_damaged(damage);
  return db_ != nullptr;
}

void BlobCache::stop_writes(const std::string& cause, bool for_space) {
  writes_off_ = true;
  file_.log_unwritable(cause);
  if (for_space) give_space_back();
}

// The log goes back into the file; where the full disk leaves no room for that, the whole file
// goes, and the run goes on without it.
void BlobCache::give_space_back() {
  if (file_.give_back(db_)) return;
  close_connection();
  held_valid_ = false;
  held_.clear();
  disabled_ = true;
  file_.drop(sqlite::CacheFile::kLogStays);
}

bool BlobCache::open_database(std::string* damage) {
  if (!file_.open(&db_, busy_timeout_ms_, kBlobCacheSchema, kCreateTable, damage)) return false;
  if (!select_.prepare(db_, kSelect, true) || !replace_.prepare(db_, kReplace, true)) {
    log::error(kLog, "Failed to prepare statement: {}", sqlite::error_text(db_));
    const sqlite::Failure failure = sqlite::failure_of(db_);
    *damage = failure.damage();
    if (damage->empty()) file_.log_unusable(file_.cause_of(failure));
    close_connection();
    return false;
  }
  return true;
}

// At the first sign of damage the whole file goes: its index may send a lookup to the row of
// another key, and a write into it (a store, a delete of the bad entry) may land on the pages of
// other entries, which then read back as other bytes in a later run. The copy set aside keeps
// what was there; the device compiles and stores everything afresh in the new file. Once per
// cache: damage found again turns it off.
void BlobCache::replace_damaged(const std::string& damage) {
  close_connection();
  held_valid_ = false;
  held_.clear();
  if (!file_.set_aside(damage)) {
    disabled_ = true;
    return;
  }
  std::string again;
  if (!open_database(&again)) {
    if (!again.empty()) file_.log_unusable(again);
    disabled_ = true;
  }
}

// ---- Load and store --------------------------------------------------------------------------

size_t BlobCache::load_blob(const void* key, size_t key_size, void* value, size_t value_size) {
  std::lock_guard lock(mutex_);
  if (!open_locked()) return 0;
  const Key k = digest(key, key_size);
  // The copy that follows a size query is served from the value that query checked.
  if (!(held_valid_ && held_key_ == k)) {
    std::string damage;
    const Entry entry = read_entry(k, &damage);
    if (entry == Entry::damaged) replace_damaged(damage);
    if (entry != Entry::found) return 0;
  }
  const size_t size = held_.size();
  if (!value || value_size != size) return size;  // Dawn asks for the size first
  if (size) std::memcpy(value, held_.data(), size);
  held_valid_ = false;
  held_.clear();
  used_.push_back(k);
  return size;
}

BlobCache::Entry BlobCache::read_entry(const Key& k, std::string* damage) {
  held_valid_ = false;
  held_.clear();
  sqlite::TransactionGuard tx(db_, kLog);
  if (!tx.begin("BEGIN")) {
    log::error(kLog, "Failed to open load transaction");
    *damage = tx.failure().damage();
    return damage->empty() ? Entry::absent : Entry::damaged;
  }
  sqlite3_stmt* s = select_.get();
  log_failed(db_, sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC));
  Entry result = Entry::absent;
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(s, 0);
    const void* frame = blob ? blob : "";  // an empty value has no pointer
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(s, 0));
    const int64_t size = sqlite3_column_int64(s, 1), compressed = sqlite3_column_int64(s, 2);
    const int64_t checksum = sqlite3_column_int64(s, 3);
    // Everything about the entry is checked before Dawn hears its size: the size is one Dawn may
    // allocate, the value decompresses to exactly that size, and key and bytes are the ones stored.
    result = Entry::damaged;
    if (size < 0 || static_cast<uint64_t>(size) > kMaxValueSize || (compressed != 0 && compressed != 1)) {
      *damage = fmt::format("an entry holds an impossible size or flag: {} bytes, compressed {}", size, compressed);
    } else if (compressed) {
      // The frame's own size is checked before anything is allocated for it: a damaged frame
      // header or size field.
      const uint64_t declared = ZSTD_getFrameContentSize(frame, bytes);
      if (declared != static_cast<uint64_t>(size)) {
        *damage = fmt::format("zstd decompression size mismatch: expected {}, got {}", size, declared);
      } else {
        held_.resize(static_cast<size_t>(size));
        const size_t got = ZSTD_decompress(held_.data(), held_.size(), frame, bytes);
        if (ZSTD_isError(got)) *damage = fmt::format("zstd decompression error: {}", ZSTD_getErrorName(got));
        else if (got != held_.size()) *damage = fmt::format("zstd decompression size mismatch: expected {}, got {}", size, got);
        else result = Entry::found;
      }
    } else if (bytes != static_cast<size_t>(size) || (!blob && size != 0)) {
      *damage = "Cache entry is missing raw value data";
    } else {
      held_.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + bytes);
      result = Entry::found;
    }
    if (result == Entry::found && checksum_of(k, held_.data(), held_.size()) != checksum) {
      *damage = "Cache entry checksum mismatch: its value was changed, or the row is another key's";
      result = Entry::damaged;
    }
  } else if (rc != SQLITE_DONE) {
    if (damage_of(db_).empty()) {
      log::error(kLog, "Looking up cache key failed: {}", sqlite::error_text(db_));
    } else {
      *damage = "Looking up cache key failed: " + sqlite::error_text(db_);
      result = Entry::damaged;
    }
  }
  if (sqlite3_reset(s) != SQLITE_OK && rc == SQLITE_ROW) log_failed(db_, SQLITE_ERROR);
  sqlite3_clear_bindings(s);
  tx.rollback();
  if (result == Entry::found) {
    held_valid_ = true;
    held_key_ = k;
  } else {
    held_.clear();
  }
  return result;
}

void BlobCache::store_blob(const void* key, size_t key_size, const void* value, size_t value_size) {
  std::lock_guard lock(mutex_);
  if (value_size > kMaxValueSize || writes_off_ || !open_locked()) return;
  if (!value_size) value = "";
  // Compressed before the room is measured: the bytes stored are the smaller of the two.
  const std::optional<size_t> packed = pack(value, value_size);
  if (!packed) return;
  const auto room = sqlite::hold_room();
  const size_t stored = std::min(*packed, value_size);
  if (std::string shortage; !file_.room_for(db_, {stored + kRowKeyBytes, 1}, &shortage)) {
    stop_writes(shortage, true);
    return;
  }
  sqlite::Failure failure;
  {
    sqlite::TransactionGuard tx(db_, kLog);
    if (!tx.begin("BEGIN IMMEDIATE")) {
      log::error(kLog, "Failed to open store transaction");
      failure = tx.failure();
    } else {
      store_row(tx, digest(key, key_size), value, value_size, *packed, &failure);
    }
  }
  // A store the damaged file refused is dropped: the device stores the value again next time.
  // A full disk refuses every later store alike: they are not tried.
  if (failure.damaged()) replace_damaged(failure.damage());
  else if (failure.lasting()) stop_writes(file_.cause_of(failure), failure.no_space());
}

std::optional<size_t> BlobCache::pack(const void* value, size_t value_size) {
  const size_t bound = ZSTD_compressBound(value_size);
  if (ZSTD_isError(bound)) {
    log::error(kLog, "Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
    return std::nullopt;
  }
  if (compressed_.size() < bound) compressed_.resize(bound);
  const size_t packed = ZSTD_compress(compressed_.data(), compressed_.size(), value, value_size, ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(packed)) {
    log::error(kLog, "ZSTD compression error: {}", ZSTD_getErrorName(packed));
    return std::nullopt;
  }
  return packed;
}

void BlobCache::store_row(sqlite::TransactionGuard& tx, const Key& k, const void* value, size_t value_size,
                          size_t packed, sqlite::Failure* failure) {
  const bool compress = packed < value_size;
  if (held_valid_ && held_key_ == k) held_valid_ = false;  // the held value is the old one
  sqlite3_stmt* s = replace_.get();
  log_failed(db_, sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC));
  log_failed(db_, sqlite3_bind_blob64(s, 2, compress ? compressed_.data() : value, compress ? packed : value_size,
                                      SQLITE_STATIC));
  log_failed(db_, sqlite3_bind_int64(s, 3, static_cast<int64_t>(value_size)));
  log_failed(db_, sqlite3_bind_int(s, 4, compress ? 1 : 0));
  log_failed(db_, sqlite3_bind_int64(s, 5, checksum_of(k, value, value_size)));
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) {
    log::error(kLog, "Failed to insert row: {}", sqlite::error_text(db_));
    *failure = sqlite::failure_of(db_);
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE) return;
  if (tx.commit()) used_.push_back(k);
  else *failure = tx.failure();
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
  if (writes_off_) return r;  // said once when the writes stopped
  const auto room = sqlite::hold_room();
  // The delete may change every page of the file, the vacuum writes the file anew into the log.
  if (std::string shortage; !file_.room_for(db_, {0, sqlite::kAnyRows}, &shortage)) {
    stop_writes(shortage, true);
    return r;
  }
  sqlite::Failure failure;
  if (!prune_rows(&r, &failure)) {
    if (failure.damaged()) replace_damaged(failure.damage());
    else if (failure.lasting()) stop_writes(file_.cause_of(failure), failure.no_space());
    return r;
  }
  r.ran = true;
  if (r.deleted == 0) {
    log::debug(kLog, "Dawn cache prune completed; no stale entries found");
    return r;
  }
  log::info(kLog, "Pruned {} stale Dawn cache entries", r.deleted);
  std::string error;
  if (r.rows_before != 0 && r.deleted * 100 >= r.rows_before * kVacuumPercent) {
    if (std::string shortage; !file_.room_for(db_, {0, sqlite::kAnyRows}, &shortage)) {
      log::info(kLog, "Dawn cache is not vacuumed after pruning: {}", shortage);
    } else if (!sqlite::exec(db_, kVacuum, &error)) {
      log::warn(kLog, "Failed to vacuum dawn cache after pruning: {}", error);
      const sqlite::Failure failure = sqlite::failure_of(db_);
      if (failure.damaged()) replace_damaged(failure.damage());
      else if (failure.lasting()) stop_writes(file_.cause_of(failure), failure.no_space());
      return r;
    } else {
      r.vacuumed = true;
    }
  }
  if (sqlite::exec(db_, kCheckpoint, &error)) r.checkpointed = true;
  else log::warn(kLog, "Failed to checkpoint dawn cache WAL: {}", error);
  return r;
}

// The prune's transaction: the used keys into the temporary table, the count, the delete. False
// when it failed and was rolled back; `damage` then says why when the file is damaged.
bool BlobCache::prune_rows(PruneResult* r, sqlite::Failure* failure) {
  sqlite::TransactionGuard tx(db_, kLog);
  auto failed = [&] {
    *failure = sqlite::failure_of(db_);
    return false;
  };
  if (!tx.begin("BEGIN IMMEDIATE")) {
    log::error(kLog, "Failed to open dawn cache prune transaction");
    *failure = tx.failure();
    return false;
  }
  std::string error;
  if (!sqlite::exec(db_, kPruneTable, &error)) {
    log::error(kLog, "Failed to prepare dawn cache prune key table: {}", error);
    return failed();
  }
  sqlite::Statement insert;
  if (!insert.prepare(db_, kPruneInsert)) {
    log::error(kLog, "Failed to prepare dawn cache prune key insert: {}", sqlite::error_text(db_));
    return failed();
  }
  for (const Key& k : used_) {
    if (sqlite3_bind_blob(insert.get(), 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC) != SQLITE_OK) {
      log::error(kLog, "Failed to bind dawn cache prune key: {}", sqlite::error_text(db_));
      return failed();
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
      log::error(kLog, "Failed to insert dawn cache prune key: {}", sqlite::error_text(db_));
      return failed();
    }
    insert.reset();
  }
  sqlite::Statement count;
  if (!count.prepare(db_, kCount)) {
    log::error(kLog, "Failed to prepare statement '{}': {}", kCount, sqlite::error_text(db_));
    return failed();
  }
  if (sqlite3_step(count.get()) != SQLITE_ROW) {
    log::error(kLog, "Failed to execute statement '{}': {}", kCount, sqlite::error_text(db_));
    return failed();
  }
  r->rows_before = sqlite3_column_int64(count.get(), 0);
  if (!sqlite::exec(db_, kPruneDelete, &error)) {
    log::error(kLog, "Failed to prune dawn cache rows: {}", error);
    return failed();
  }
  r->deleted = sqlite3_changes64(db_);
  if (tx.commit()) return true;
  *failure = tx.failure();
  return false;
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
  close_connection();
  file_.leave();
}

void BlobCache::close_connection() {
  log_failed(db_, select_.finalize());
  log_failed(db_, replace_.finalize());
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
  // Opened now, before the game runs: a file on a disk without the room the saves keep gives
  // its space back before the first save, not whenever Dawn first asks for a blob.
  process_cache()->open();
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
