// The GPU blob cache `dawn_cache.db`: Dawn's load and store callbacks for compiled shaders and
// pipelines answered from SQLite, values zstd-compressed where that makes them smaller. Keys are
// the XXH3-128 digest of Dawn's key bytes. The keys used in a run are remembered, and one prune
// per run (after the pipeline warm-up) deletes every entry the run did not use.
// Every failure answers Dawn as a miss or a dropped store; a failed open disables the cache for
// the rest of the process (logged); a file that is not a database is rebuilt once. Each entry
// keeps the XXH3-64 checksum of its uncompressed value: an entry that does not decompress, whose
// size or checksum does not match, is deleted and answered as a miss, so damaged bytes never
// reach Dawn. Dawn asks for the size first and copies in a second call; the value checked for
// the size is held and the copy is served from it, so both calls always agree.
//
// Threads: load and store run on whatever thread Dawn compiles on, prune on the pipeline compile
// thread; every operation takes the cache's mutex for its whole duration. The database opens
// lazily on first use.
#pragma once
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/gx/sqlite_db.h"

namespace corvane::gpu::cache {

// Schema 3 added the checksum column; a file of schema 2 is recreated empty.
inline constexpr uint32_t kBlobCacheSchema = 3;
inline constexpr const char* kBlobCacheFile = "dawn_cache.db";
// Largest value answered: far above any shader or pipeline blob, far below what a damaged size
// field could make Dawn allocate.
inline constexpr uint64_t kMaxValueSize = uint64_t{64} << 20;

struct PruneResult {
  bool ran = false;  // false: skipped (no key used) or failed
  int64_t rows_before = 0, deleted = 0;
  bool vacuumed = false, checkpointed = false;
};

class BlobCache {
 public:
  using Key = std::array<uint8_t, 16>;

  // `cache_dir` is created when missing; `busy_timeout_ms` for the connection.
  explicit BlobCache(std::filesystem::path cache_dir, int busy_timeout_ms = 5000)
      : dir_(std::move(cache_dir)), busy_timeout_ms_(busy_timeout_ms) {}
  ~BlobCache() { close(); }
  BlobCache(const BlobCache&) = delete;
  BlobCache& operator=(const BlobCache&) = delete;

  // Dawn's load: the stored size when `value` is null or of another size; the size after
  // copying when `value_size` matches; 0 for a miss or a failure.
  size_t load_blob(const void* key, size_t key_size, void* value, size_t value_size);
  void store_blob(const void* key, size_t key_size, const void* value, size_t value_size);
  PruneResult prune();
  // Closes the connection; the disabled flag stays.
  void close();
  bool open();
  bool disabled() const;
  size_t used_key_count() const;
  // Entries found damaged since the cache was made (each one logged, and its deletion too);
  // for tests.
  uint64_t damaged_entries() const;

  static Key digest(const void* key, size_t key_size);

 private:
  bool open_locked();
  bool open_database(int* code);
  void close_locked();
  // Reads and checks the entry of `k` into `held_`. 0: no entry or a failure; -1: damaged (and
  // deleted); 1: `held_` holds its value.
  int read_entry(const Key& k);
  void delete_entry(const Key& k);

  std::filesystem::path dir_;
  int busy_timeout_ms_;
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite::Statement select_, replace_, delete_;
  bool disabled_ = false;
  bool rebuilt_ = false;
  std::vector<uint8_t> compressed_;
  std::vector<Key> used_;
  uint64_t damaged_ = 0;
  // The last value checked for Dawn's size query, kept for the copy that follows it.
  bool held_valid_ = false;
  Key held_key_{};
  std::vector<uint8_t> held_;
};

// The process's cache in the platform's cache folder, behind Dawn's callbacks (installed through
// gpu::set_blob_cache). `install` runs on the main thread before the device is created.
void install(const std::filesystem::path& cache_dir);
size_t load_blob(const void* key, size_t key_size, void* value, size_t value_size);
void store_blob(const void* key, size_t key_size, const void* value, size_t value_size);
PruneResult prune();
void close();

}  // namespace corvane::gpu::cache
