// The GPU blob cache `dawn_cache.db`: Dawn's load and store callbacks for compiled shaders and
// pipelines answered from SQLite, values zstd-compressed where that makes them smaller. Keys are
// the XXH3-128 digest of Dawn's key bytes. The keys used in a run are remembered, and one prune
// per run (after the pipeline warm-up) deletes every entry the run did not use.
// Every failure answers Dawn as a miss or a dropped store; a failed open disables the cache for
// the rest of the process, and a store refused for a lasting cause (no space left, a read-only
// file) stops the stores, each with one line that names the file, the cause (the system's error
// text) and what the player meets. So does a store that would take the room kept free for the
// saves (cache_room.h); a cache that stops gives its log's space back. Each entry keeps an
// XXH3-64 checksum of its key with its uncompressed value, and is checked whole (size, frame,
// checksum) before Dawn hears its size, so Dawn only ever gets the bytes stored under the key it
// asked for: a lookup that a damaged index sends to another key's row fails the checksum like a
// changed value does. A file that SQLite finds damaged (at the open's integrity check or at any
// step) or that holds a damaged entry is set aside whole as "dawn_cache.db.set-aside" (one
// warning) and a new empty file takes its place: nothing more is written into a damaged file,
// where a write can land on another entry's pages.
// Dawn asks for the size first and copies in a second call; the value checked for the size is
// held and the copy is served from it, so both calls always agree.
//
// Threads: load and store run on whatever thread Dawn compiles on, prune on the pipeline compile
// thread; every operation takes the cache's mutex for its whole duration. The database opens on
// first use; the process's cache opens at its install.
#pragma once
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gx/sqlite_db.h"

namespace corvane::gpu::cache {

// Schema 3 added the checksum column, schema 4 made it cover the key too; a file of an older
// schema is recreated empty.
inline constexpr uint32_t kBlobCacheSchema = 4;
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

  // `cache_dir` is created when missing; `busy_timeout_ms` for the connection; `keep_free`: the
  // room its writes leave free for the saves (0: none, for tests of a full disk).
  explicit BlobCache(std::filesystem::path cache_dir, int busy_timeout_ms = 5000,
                     uint64_t keep_free = sqlite::kSaveRoom);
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
  // Damaged files set aside since the cache was made (at most one per cache object); for tests.
  uint64_t files_set_aside() const;

  static Key digest(const void* key, size_t key_size);

 private:
  bool open_locked();
  // False on failure, said unless the file is damaged (`damage` then says why).
  bool open_database(std::string* damage);
  // A lasting failure of a write (no space, a read-only file) or the room the saves keep: no later
  // store or prune is tried; for want of space, the log's space is given back.
  void stop_writes(const std::string& cause, bool for_space);
  void give_space_back();
  void close_locked();
  void close_connection();
  // Sets the damaged file aside and opens a new empty one; a second damage in one run, or a file
  // that cannot be moved, disables the cache instead.
  void replace_damaged(const std::string& damage);
  enum class Entry { absent, found, damaged };
  // Reads and checks the entry of `k` into `held_` (when found); `damage` says what is wrong
  // with a damaged entry or file.
  Entry read_entry(const Key& k, std::string* damage);
  // The value compressed into `compressed_`: its size, or nullopt (said) when zstd fails.
  std::optional<size_t> pack(const void* value, size_t value_size);
  // The insert of one value inside the store's transaction: `compressed_` holds its `packed` bytes.
  void store_row(sqlite::TransactionGuard& tx, const Key& k, const void* value, size_t value_size, size_t packed,
                 sqlite::Failure* failure);
  bool prune_rows(PruneResult* r, sqlite::Failure* failure);

  std::filesystem::path dir_;
  int busy_timeout_ms_;
  sqlite::CacheFile file_;  // its damage rule: once per cache
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite::Statement select_, replace_;
  bool disabled_ = false;
  bool writes_off_ = false;  // for the rest of the process, after a lasting write failure
  std::vector<uint8_t> compressed_;
  std::vector<Key> used_;
  // The last value checked for Dawn's size query, kept for the copy that follows it.
  bool held_valid_ = false;
  Key held_key_{};
  std::vector<uint8_t> held_;
};

// The process's cache in the platform's cache folder, behind Dawn's callbacks (installed through
// gpu::set_blob_cache). `install` runs on the main thread before the device is created, and opens
// the file.
void install(const std::filesystem::path& cache_dir);
size_t load_blob(const void* key, size_t key_size, void* value, size_t value_size);
void store_blob(const void* key, size_t key_size, const void* value, size_t value_size);
PruneResult prune();
void close();

}  // namespace corvane::gpu::cache
