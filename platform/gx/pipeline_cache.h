// The pipeline cache database `pipeline_cache.db`: every pipeline configuration the renderer has
// used with the first frame that used it, so that the next start compiles them ahead of time in
// the order the game first needed them. The read-only seed `initial_pipeline_cache.db` in the
// resource folder is merged in at every open (through the SDL file-stream VFS). New rows are
// written by a writer thread in one transaction per batch of queued rows; a batch whose commit
// fails is queued again once.
// Any failure that leaves the database in doubt disables the cache for the run, with one line
// that names the file, the cause (the system's error text: "No space left on device") and what
// the player meets (pipelines compiled when first drawn); a batch that cannot be written for a
// lasting cause (no space, a read-only file) stops the writer the same way, giving the log's space
// back. A write that would take the room kept free for the saves (cache_room.h) is not made: the
// writes stop for the run with one line, and the loads go on. A file that SQLite finds damaged,
// at the open's integrity check (pages and indexes) or at any later step, is set aside whole as
// "pipeline_cache.db.set-aside" (one warning) and a new empty file takes its place, once per open.
// The load hands over only rows of the asked version's shape (blob size and version word); rows
// of another shape are passed over and kept, as a seed may hold them. A row the caller refuses
// (its blob does not hash to its key, say) is deleted alone; the seed skips the rows that the
// caller's check refuses, so that no open merges back a row the last load deleted. A disabled
// cache never affects rendering.
//
// Threads: open, prune and load run on the start-up thread before the writer starts; afterwards
// the writer is the only user of the connection. `enqueue` may be called from any thread.
// `shutdown` (the thread that started the writer) drains the queue, then closes.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/services.h"
#include "platform/gx/pipeline_config.h"
#include "platform/gx/sqlite_db.h"

namespace corvane::gfx {

inline constexpr uint32_t kPipelineCacheSchema = 1;
inline constexpr const char* kPipelineCacheFile = "pipeline_cache.db";
inline constexpr const char* kPipelineCacheSeedFile = "initial_pipeline_cache.db";

// One row on its way to the writer.
struct PipelineCacheRow {
  uint8_t type = 0;  // ShaderType
  uint64_t hash = 0;
  uint32_t config_version = 0;
  std::vector<uint8_t> config;
  uint32_t first_frame = 0;
  uint8_t commits_failed = 0;  // a row is retried after one failed commit, then dropped
  bool remove = false;         // deletes the stored row of (type, hash) instead
};

struct SeedCounts {
  uint64_t merged = 0, skipped = 0;
};

// Whether the renderer takes a stored row (type, configuration version, blob, stored hash).
using RowCheck = std::function<bool(ShaderType type, uint32_t version, std::span<const uint8_t> config, uint64_t hash)>;

class PipelineCache {
 public:
  struct Options {
    std::filesystem::path cache_dir;  // created when missing
    std::string resource_dir;         // UTF-8; empty: the seed is looked for by its bare name
    int busy_timeout_ms = 5000;
    // Seed rows of a loadable shape that this check refuses are skipped; unset: none are.
    RowCheck accepts;
    // The room its writes leave free for the saves (0: none, for tests of a full disk).
    uint64_t keep_free = sqlite::kSaveRoom;
  };

  PipelineCache();
  ~PipelineCache() { shutdown(); }
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  // Opens (creating the folder and the file), checks or re-creates the schema, prepares the
  // statements and merges the seed. False when the cache is disabled for this run.
  bool open(const Options& options);
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // Deletes rows of configuration versions older than the current ones.
  bool prune_outdated();
  // Calls `row` for every row of `type` at `version` whose blob has the shape `loads` says, in
  // first-frame order; `row` returns false for a configuration it refuses. Rows of another shape
  // are passed over and kept. Rows handed over that are refused, or whose frame is out of range,
  // are deleted afterwards: they are never loaded again.
  using RowFn = std::function<bool(std::span<const uint8_t> config, uint32_t first_frame, uint64_t hash)>;
  bool load(ShaderType type, uint32_t version, size_t size, const RowFn& row);
  // The shape of a row `load` hands over: `size` bytes that start with the version word.
  static bool loads(std::span<const uint8_t> config, uint32_t version, size_t size);
  // Rows `load` deleted as damaged or refused since the open.
  uint64_t rows_removed() const { return rows_removed_.load(); }
  // Inserts, or updates a stored row keeping the smaller first frame. Opening thread or writer.
  bool upsert(const PipelineCacheRow& row);

  void start_writer();
  // Drops the row when the cache is disabled or not open. Any thread.
  void enqueue(PipelineCacheRow row);
  // Queues the deletion of the stored row of a configuration. Any thread.
  void enqueue_removal(ShaderType type, uint64_t hash);
  // Stops the writer once it has written every queued row, then closes. Idempotent.
  void shutdown();

  SeedCounts seed_counts() const { return seed_; }
  // Transactions the writer committed, and rows it gave up on.
  uint64_t commits() const { return commits_.load(); }
  uint64_t rows_dropped() const { return rows_dropped_.load(); }
  // Damaged files set aside (and replaced by an empty one) since the cache was made.
  uint64_t files_set_aside() const { return file_.files_set_aside(); }
  // Tests: the writer's next `count` commits fail, through an SQLite commit hook that this
  // installs (a cache no test asks it of has none). REQUIRES: before the writer starts.
  void fail_commits(uint32_t count);
  // Tests: blocks the writer until `resume_writer`, so rows pile up into one batch.
  void pause_writer();
  void resume_writer();

 private:
  // False on failure, said unless the file is damaged (`damage` then says why).
  bool open_database(std::string* damage);
  // No more writes this run, said once (the room the saves keep), and the log's space given back.
  void stop_writes(const std::string& cause);
  // The log given back; where the full disk leaves no room for that, the file closed and dropped.
  void give_space_back();
  bool replace_damaged(const std::string& damage);
  bool survive(const sqlite::Failure& failure);
  void seed(const std::string& resource_dir);
  void disable();
  void close();
  void writer_main();
  bool write_batch(std::vector<PipelineCacheRow>& rows, sqlite::Failure* failure);
  bool remove(uint8_t type, uint64_t hash, sqlite::Failure* failure);
  static int commit_hook(void* self);

  sqlite::CacheFile file_;
  int busy_timeout_ms_ = 5000;
  sqlite3* db_ = nullptr;
  sqlite::Statement load_, upsert_, remove_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> writes_off_{false};  // until the next open
  RowCheck accepts_;
  SeedCounts seed_;

  std::mutex mutex_;  // the queue, the stop and pause flags
  std::condition_variable wake_;
  std::deque<PipelineCacheRow> queue_;
  bool stop_ = false, paused_ = false;
  std::thread writer_;
  std::atomic<uint64_t> commits_{0}, rows_dropped_{0}, rows_removed_{0};
  bool commit_faults_ = false;  // a test asked for failing commits
  std::atomic<uint32_t> failing_commits_{0};
};

}  // namespace corvane::gfx
