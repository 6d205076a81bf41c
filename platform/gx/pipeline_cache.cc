#include "platform/gx/pipeline_cache.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/base/fs.h"
#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "platform/gx/seed_vfs.h"
#include "portable/files.h"
#include "portable/printable_text.h"

namespace corvane::gfx {
namespace {

constexpr log::Module kLog{"corvane::gfx::pipeline_cache"};

// Drops every old row; the schema row follows through a bound insert.
constexpr const char* kCreateTables =
    "DROP TABLE IF EXISTS pipeline_cache;\n"
    "CREATE TABLE pipeline_cache (\n"
    "  type INTEGER NOT NULL,\n"
    "  hash INTEGER NOT NULL,\n"
    "  config_version INTEGER NOT NULL,\n"
    "  config_size INTEGER NOT NULL,\n"
    "  config BLOB NOT NULL,\n"
    "  first_frame_used INTEGER NOT NULL,\n"
    "  PRIMARY KEY (type, hash)\n"
    ");\n"
    "CREATE INDEX pipeline_cache_load_order_idx\n"
    "  ON pipeline_cache(type, config_version, first_frame_used);\n"
    "DELETE FROM corvane_schema;";
constexpr const char* kPrune = "DELETE FROM pipeline_cache WHERE type = ? AND config_version < ?";
// The hash comes along so that a row whose blob no longer matches it is known to be damaged.
constexpr const char* kLoad =
    "SELECT config, first_frame_used, hash FROM pipeline_cache WHERE type = ? AND config_version = ? "
    "ORDER BY first_frame_used ASC, rowid ASC";
constexpr const char* kRemove = "DELETE FROM pipeline_cache WHERE type = ? AND hash = ?";
constexpr const char* kUpsert =
    "INSERT INTO pipeline_cache (type, hash, config_version, config_size, config, first_frame_used) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(type, hash) DO UPDATE SET config_version = excluded.config_version, "
    "config_size = excluded.config_size, config = excluded.config, "
    "first_frame_used = MIN(pipeline_cache.first_frame_used, excluded.first_frame_used)";
constexpr const char* kSeedRows =
    "SELECT type, hash, config_version, config_size, config, first_frame_used FROM pipeline_cache";

constexpr int64_t kMaxFrame = 0xFFFFFFFF;
// The table and its two indexes (the key's, the load order's), each with the row's numbers.
constexpr int kBtrees = 3;
constexpr uint64_t kRowKeyBytes = 3 * 32;
constexpr int64_t kMaxTypeExclusive = 256;

using sqlite::has_schema;

const sqlite::CacheTexts kTexts{
    kLog,
    "Pipeline cache",
    "pipelines are not cached",
    "its pipelines are compiled when first drawn",
    "pipelines first drawn from now on are not kept, and the next start compiles them when first drawn",
    "Failed to set pipeline cache busy timeout: {}"};

std::string seed_path(const std::string& resource_dir) {
  if (resource_dir.empty()) return kPipelineCacheSeedFile;
  const char last = resource_dir.back();
  return resource_dir + (last == '/' || last == '\\' ? "" : "/") + kPipelineCacheSeedFile;
}

}  // namespace

// ---- Open ------------------------------------------------------------------------------------

PipelineCache::PipelineCache() : file_(kTexts, kBtrees) {}

bool PipelineCache::open(const Options& options) {
  if (db_) return enabled();
  file_.set_path(options.cache_dir / kPipelineCacheFile);
  file_.keep_free(options.keep_free);
  busy_timeout_ms_ = options.busy_timeout_ms;
  file_.allow_set_aside();  // once per open
  accepts_ = options.accepts;
  writes_off_.store(false);
  std::string damage;
  if (!open_database(&damage) && (damage.empty() || !replace_damaged(damage))) return false;
  enabled_.store(true, std::memory_order_release);
  seed(options.resource_dir);
  return enabled();
}

// A damaged file is set aside, once per open, and a new empty one takes its place. False when
// the cache is off for the run instead.
bool PipelineCache::replace_damaged(const std::string& damage) {
  close();
  if (!file_.set_aside(damage)) return false;
  std::string again;
  if (!open_database(&again)) {
    if (!again.empty()) file_.log_unusable(again);
    return false;
  }
  enabled_.store(true, std::memory_order_release);
  return true;
}

// After a failed step before the writer starts: a damaged file is replaced (true: the cache goes
// on, empty); any other failure disables the cache for the run, with one line.
bool PipelineCache::survive(const sqlite::Failure& failure) {
  if (failure.damaged()) {
    if (replace_damaged(failure.damage())) return true;
  } else {
    file_.log_unusable(file_.cause_of(failure));
    if (failure.no_space()) give_space_back();
  }
  disable();
  return false;
}

void PipelineCache::stop_writes(const std::string& cause) {
  writes_off_.store(true);
  file_.log_unwritable(cause);
  give_space_back();
}

// The log goes back into the file; where the full disk leaves no room for that, the whole file
// goes, and the run goes on without it.
void PipelineCache::give_space_back() {
  if (file_.give_back(db_)) return;
  close();
  file_.drop(sqlite::CacheFile::kLogStays);
}

bool PipelineCache::open_database(std::string* damage) {
  if (!file_.open(&db_, busy_timeout_ms_, kPipelineCacheSchema, kCreateTables, damage)) return false;
  auto failed = [&](const char* message) {
    const sqlite::Failure failure = sqlite::failure_of(db_);
    *damage = failure.damage();
    log::error(kLog, fmt::runtime(message), sqlite::error_text(db_));
    if (damage->empty()) file_.log_unusable(file_.cause_of(failure));
    close();
    return false;
  };
  if (!load_.prepare(db_, kLoad, true)) return failed("Failed to prepare pipeline cache load statement: {}");
  if (!upsert_.prepare(db_, kUpsert, true)) return failed("Failed to prepare pipeline cache upsert statement: {}");
  if (!remove_.prepare(db_, kRemove, true)) return failed("Failed to prepare pipeline cache delete statement: {}");
  if (commit_faults_) sqlite3_commit_hook(db_, &PipelineCache::commit_hook, this);
  return true;
}

// ---- Seed ------------------------------------------------------------------------------------

void PipelineCache::seed(const std::string& resource_dir) {
  seed_ = {};
  if (!enabled() || !db_ || !upsert_) return;
  const std::string path = seed_path(resource_dir);
  const std::string shown = zarn::printable_text(path);  // a folder from outside, as every line names it
  if (!sqlite::register_seed_vfs()) {
    log::warn(kLog, "Failed to register SDL pipeline cache seed VFS");
    return;
  }
  const std::filesystem::path native = fs::path_from_utf8(path);
  if (const char* kind = zarn::sys::file_kind_problem(native)) {
    log::warn(kLog, "Bundled initial pipeline cache '{}' is {}, not a file: it is left alone", shown, kind);
    return;
  }
  // Only a missing seed is the quiet case: one the system refuses (its permissions, a link
  // loop) is said with the system's reason, not taken for an absent one.
  int code = 0;
  if (const int fd = zarn::sys::open_for_reading(native, nullptr, &code); fd >= 0) {
    ::close(fd);
  } else if (code != ENOENT) {
    log::warn(kLog, "Bundled initial pipeline cache '{}' is {}: it is not used", shown,
              zarn::sys::file_problem(native, code, zarn::sys::FileUse::read));
    return;
  }
  sqlite3* seed = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &seed, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, sqlite::kSeedVfsName);
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{seed};
  if (rc != SQLITE_OK) {
    log::info(kLog, "No bundled initial pipeline cache found at '{}'", shown);
    return;
  }
  std::string error;
  // The check the caches open with: a seed cut short fails while its rows are read, but one whose
  // index misses rows reads without a fault and would be merged unnoticed.
  switch (sqlite::integrity_check(seed, &error)) {
    case sqlite::Soundness::sound: break;
    case sqlite::Soundness::damaged:
      log::warn(kLog, "Bundled pipeline cache '{}' is damaged (integrity check: {}): it is not used", shown, error);
      return;
    case sqlite::Soundness::unknown:
      log::warn(kLog, "Failed to check bundled pipeline cache '{}': {}: it is not used", shown, error);
      return;
  }
  bool present = false;
  if (!has_schema(seed, kPipelineCacheSchema, &present, &error)) {
    log::warn(kLog, "Failed to read bundled pipeline cache schema from '{}': {}", shown, error);
    return;
  }
  if (!present) {
    log::warn(kLog, "Bundled pipeline cache '{}' does not use schema version {}", shown, kPipelineCacheSchema);
    return;
  }
  sqlite::Statement rows;
  if (!rows.prepare(seed, kSeedRows)) {
    log::warn(kLog, "Failed to read bundled pipeline cache rows from '{}': {}", shown, sqlite::error_text(seed));
    return;
  }
  const auto room = sqlite::hold_room();
  sqlite::TransactionGuard tx(db_, kLog);
  if (!tx.begin("BEGIN IMMEDIATE")) {
    log::error(kLog, "Failed to begin pipeline cache seed transaction");
    survive(tx.failure());
    return;
  }
  int step = SQLITE_ROW;
  bool upsert_failed = false;
  sqlite::Failure failure;
  sqlite::WriteShape merge;  // the rows merged so far, and the next one
  std::string shortage;
  while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = rows.get();
    // Every number is read at full width: a huge stored count must not wrap into a valid one.
    const int64_t type = sqlite3_column_int64(s, 0);
    const int64_t version = sqlite3_column_int64(s, 2);
    const int64_t size = sqlite3_column_int64(s, 3);
    const void* blob = sqlite3_column_blob(s, 4);
    const int64_t bytes = sqlite3_column_bytes(s, 4);
    const int64_t first = sqlite3_column_int64(s, 5);
    const bool valid = type >= 0 && type < kMaxTypeExclusive && version >= 0 && version <= INT32_MAX && size >= 0 &&
                       size == bytes && (blob || size == 0) && first >= 0 && first <= kMaxFrame;
    const uint64_t hash = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
    const std::span<const uint8_t> config(static_cast<const uint8_t*>(blob), static_cast<size_t>(valid ? size : 0));
    // A row the load would delete comes back with every open otherwise.
    if (!valid || (accepts_ && !accepts_(static_cast<ShaderType>(type), static_cast<uint32_t>(version), config, hash))) {
      ++seed_.skipped;
      continue;
    }
    PipelineCacheRow row;
    row.type = static_cast<uint8_t>(type);
    row.hash = hash;
    row.config_version = static_cast<uint32_t>(version);
    row.config.assign(config.begin(), config.end());
    row.first_frame = static_cast<uint32_t>(first);
    merge.bytes += row.config.size() + kRowKeyBytes;
    merge.rows += 1;
    if (!file_.room_for(db_, merge, &shortage)) break;
    if (!upsert(row)) {
      failure = sqlite::failure_of(db_);
      upsert_failed = true;
      break;
    }
    ++seed_.merged;
  }
  const bool read_error = !upsert_failed && shortage.empty() && step != SQLITE_DONE;
  if (!shortage.empty()) {
    tx.rollback();
    stop_writes(shortage);
    return;
  }
  if (read_error) {
    log::warn(kLog, "Failed while reading bundled pipeline cache rows from '{}': {}", shown, sqlite::error_text(seed));
    tx.rollback();
  } else if (!upsert_failed) {
    tx.commit();
  } else {
    tx.rollback();
  }
  // A file that turned out damaged is replaced by an empty one; the next open seeds it.
  if (upsert_failed) {
    survive(failure);
    return;
  }
  if (!read_error)
    log::info(kLog, "Seeded pipeline cache from '{}' ({} rows merged, {} rows skipped)", shown, seed_.merged,
              seed_.skipped);
}

// ---- Prune, load, upsert ---------------------------------------------------------------------

bool PipelineCache::prune_outdated() {
  if (!enabled() || !db_) return false;
  if (writes_off_.load()) return true;  // said once when the writes stopped
  const auto room = sqlite::hold_room();
  if (std::string shortage; !file_.room_for(db_, {0, sqlite::kAnyRows}, &shortage)) {
    stop_writes(shortage);
    return true;  // the rows stay for a start with room; the loads go on
  }
  struct Prune {
    ShaderType type;
    uint32_t version;
    const char* failure;
  };
  static constexpr Prune kPrunes[] = {
      {ShaderType::kClear, clear::kPipelineConfigVersion, "Failed to prune clear pipeline cache rows: {}"},
      {ShaderType::kGx, corvane::gx::kPipelineConfigVersion, "Failed to prune GX pipeline cache rows: {}"}};
  for (const Prune& p : kPrunes) {
    sqlite::Statement s;
    const bool ok = s.prepare(db_, kPrune) && sqlite3_bind_int(s.get(), 1, static_cast<int>(p.type)) == SQLITE_OK &&
                    sqlite3_bind_int(s.get(), 2, static_cast<int>(p.version)) == SQLITE_OK &&
                    sqlite3_step(s.get()) == SQLITE_DONE;
    if (!ok) {
      log::error(kLog, fmt::runtime(p.failure), sqlite::error_text(db_));
      const sqlite::Failure failure = sqlite::failure_of(db_);
      s.finalize();
      return survive(failure);  // a new file has nothing to prune
    }
  }
  return true;
}

bool PipelineCache::load(ShaderType type, uint32_t version, size_t size, const RowFn& row) {
  if (!enabled() || !load_) return false;
  sqlite3_stmt* s = load_.get();
  if (sqlite3_bind_int(s, 1, static_cast<int>(type)) != SQLITE_OK) {
    log::error(kLog, "Failed to bind pipeline cache load type: {}", sqlite::error_text(db_));
    const sqlite::Failure failure = sqlite::failure_of(db_);
    load_.reset();
    survive(failure);
    return false;
  }
  if (sqlite3_bind_int64(s, 2, version) != SQLITE_OK) {
    log::error(kLog, "Failed to bind pipeline cache load config version: {}", sqlite::error_text(db_));
    const sqlite::Failure failure = sqlite::failure_of(db_);
    load_.reset();
    survive(failure);
    return false;
  }
  int rc;
  std::vector<uint64_t> damaged;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(s, 0));
    const int64_t first = sqlite3_column_int64(s, 1);
    const uint64_t hash = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
    const std::span<const uint8_t> config(blob, blob ? bytes : 0);
    if (!loads(config, version, size)) continue;  // no configuration of this version: passed over
    if (first < 0 || first > kMaxFrame || !row(config, static_cast<uint32_t>(first), hash)) damaged.push_back(hash);
  }
  if (rc == SQLITE_DONE) {
    load_.reset();
    const auto room = sqlite::hold_room();
    std::string shortage;
    // Without the room, the refused rows stay: the next start meets and refuses them again.
    if (writes_off_.load() || !file_.room_for(db_, {0, damaged.size()}, &shortage)) damaged.clear();
    for (uint64_t hash : damaged) {
      sqlite::Failure failure;
      if (remove(static_cast<uint8_t>(type), hash, &failure)) {
        rows_removed_.fetch_add(1);
      } else if (failure.damaged()) {
        survive(failure);
        return enabled();
      } else if (failure.lasting()) {
        break;  // the others would fail alike: they are deleted by a later start
      }
    }
    return true;
  }
  const sqlite::Failure failure = sqlite::failure_of(db_);
  log::error(kLog, "Failed to read pipeline cache rows: {}", sqlite::error_text(db_));
  load_.reset();
  survive(failure);
  return false;
}

bool PipelineCache::loads(std::span<const uint8_t> config, uint32_t version, size_t size) {
  uint32_t word = 0;
  if (config.size() != size || size < sizeof word) return false;
  std::memcpy(&word, config.data(), sizeof word);
  return word == version;
}

// Deleting a row that is gone already is no failure; a failure leaves the row for the next start,
// which meets it again and refuses it again. A damaged file is no place to delete in: `failure`
// says so, and the caller sets the file aside.
bool PipelineCache::remove(uint8_t type, uint64_t hash, sqlite::Failure* failure) {
  if (!remove_) return false;
  sqlite3_stmt* s = remove_.get();
  const bool ok = sqlite3_bind_int(s, 1, type) == SQLITE_OK &&
                  sqlite3_bind_int64(s, 2, static_cast<int64_t>(hash)) == SQLITE_OK && sqlite3_step(s) == SQLITE_DONE;
  if (!ok) {
    *failure = sqlite::failure_of(db_);
    if (!failure->damaged())
      log::warn(kLog, "Failed to delete pipeline cache row {:016x}: {}", hash, sqlite::error_text(db_));
  }
  remove_.reset();
  return ok;
}

bool PipelineCache::upsert(const PipelineCacheRow& row) {
  if (!upsert_) return false;
  sqlite3_stmt* s = upsert_.get();
  struct Bind {
    int rc;
    const char* failure;
  };
  const Bind binds[] = {
      {sqlite3_bind_int(s, 1, row.type), "Failed to bind pipeline cache type: {}"},
      {sqlite3_bind_int64(s, 2, static_cast<int64_t>(row.hash)), "Failed to bind pipeline cache hash: {}"},
      {sqlite3_bind_int64(s, 3, row.config_version), "Failed to bind pipeline cache config version: {}"},
      {sqlite3_bind_int64(s, 4, static_cast<int64_t>(row.config.size())), "Failed to bind pipeline cache config size: {}"},
      {sqlite3_bind_blob64(s, 5, row.config.empty() ? "" : static_cast<const void*>(row.config.data()), row.config.size(),
                           SQLITE_TRANSIENT),
       "Failed to bind pipeline cache config blob: {}"},
      {sqlite3_bind_int64(s, 6, row.first_frame), "Failed to bind pipeline cache first-frame-used: {}"}};
  for (const Bind& b : binds) {
    if (b.rc != SQLITE_OK) {
      log::error(kLog, fmt::runtime(b.failure), sqlite::error_text(db_));
      upsert_.reset();
      return false;
    }
  }
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) log::error(kLog, "Failed to upsert pipeline cache row: {}", sqlite::error_text(db_));
  upsert_.reset();
  return rc == SQLITE_DONE;
}

// ---- Writer ----------------------------------------------------------------------------------

void PipelineCache::start_writer() {
  if (!enabled() || writes_off_.load() || writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  writer_ = std::thread([this] {
    configure_current_thread({"Corvane pipeline cache writer", 0, false});
    writer_main();
  });
}

void PipelineCache::enqueue(PipelineCacheRow row) {
  if (!enabled() || writes_off_.load()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(row));
  }
  wake_.notify_one();
}

void PipelineCache::enqueue_removal(ShaderType type, uint64_t hash) {
  PipelineCacheRow row;
  row.type = static_cast<uint8_t>(type);
  row.hash = hash;
  row.remove = true;
  enqueue(std::move(row));
}

void PipelineCache::pause_writer() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void PipelineCache::resume_writer() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  wake_.notify_one();
}

void PipelineCache::writer_main() {
  for (;;) {
    std::vector<PipelineCacheRow> rows;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || (!paused_ && !queue_.empty()); });
      if (queue_.empty()) return;  // stopped with nothing left to write
      rows.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    const auto room = sqlite::hold_room();
    sqlite::WriteShape batch;
    for (const PipelineCacheRow& row : rows) {
      batch.bytes += row.remove ? 0 : row.config.size() + kRowKeyBytes;
      batch.rows += 1;
    }
    // Without the room the saves keep, nothing more is written this run; the cache still loads.
    if (std::string shortage; !file_.room_for(db_, batch, &shortage)) {
      stop_writes(shortage);
      std::lock_guard lock(mutex_);
      queue_.clear();
      return;
    }
    // A file found damaged is replaced by an empty one, which gets the batch.
    sqlite::Failure failure;
    bool written = write_batch(rows, &failure);
    if (!written && failure.damaged() && replace_damaged(failure.damage())) written = write_batch(rows, &failure);
    if (written) continue;
    if (!failure.damaged()) {
      file_.log_unwritable(file_.cause_of(failure));
      if (failure.no_space()) give_space_back();
    }
    disable();
    std::lock_guard lock(mutex_);
    queue_.clear();
    return;
  }
}

// One transaction for the batch. False when the cache must stop (`failure` says why; the rows
// are lost then, unless the file is damaged and replaced).
bool PipelineCache::write_batch(std::vector<PipelineCacheRow>& rows, sqlite::Failure* failure) {
  sqlite::TransactionGuard tx(db_, kLog);
  if (!tx.begin("BEGIN IMMEDIATE")) {
    log::error(kLog, "Failed to begin pipeline cache write transaction");
    *failure = tx.failure();
    return false;
  }
  for (const PipelineCacheRow& row : rows) {
    // A deletion that fails leaves the row for the next start, unless the file is damaged.
    if (row.remove) {
      if (!remove(row.type, row.hash, failure) && failure->damaged()) return false;
    } else if (!upsert(row)) {
      *failure = sqlite::failure_of(db_);
      return false;  // the guard rolls back
    }
  }
  if (tx.commit()) {
    commits_.fetch_add(1);
    return true;
  }
  // A full disk, a read-only file: the next batch would fail the same way.
  *failure = tx.failure();
  if (failure->damaged() || failure->lasting()) return false;
  // A failed commit (a busy disk, another writer) loses nothing yet: the rows go back to the
  // front of the queue once; a second failure drops them.
  std::vector<PipelineCacheRow> retry;
  for (PipelineCacheRow& row : rows) {
    if (row.commits_failed++ == 0) retry.push_back(std::move(row));
    else rows_dropped_.fetch_add(1);
  }
  if (!retry.empty()) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.begin(), std::make_move_iterator(retry.begin()), std::make_move_iterator(retry.end()));
  }
  return true;
}

void PipelineCache::fail_commits(uint32_t count) {
  failing_commits_.store(count);
  // Installed only when a test asks, on this connection and on any the cache opens later.
  commit_faults_ = true;
  if (db_) sqlite3_commit_hook(db_, &PipelineCache::commit_hook, this);
}

int PipelineCache::commit_hook(void* self) {
  auto* cache = static_cast<PipelineCache*>(self);
  uint32_t n = cache->failing_commits_.load();
  while (n != 0 && !cache->failing_commits_.compare_exchange_weak(n, n - 1)) {
  }
  return n != 0;  // non-zero turns the commit into a rollback
}

// ---- Shutdown --------------------------------------------------------------------------------

void PipelineCache::shutdown() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      paused_ = false;
    }
    wake_.notify_one();
    writer_.join();
  }
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    stop_ = false;
  }
  close();
  file_.leave();
}

void PipelineCache::disable() {
  enabled_.store(false, std::memory_order_release);
}

void PipelineCache::close() {
  disable();
  load_.finalize();
  upsert_.finalize();
  remove_.finalize();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace corvane::gfx
