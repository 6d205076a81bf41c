// Small helpers over the SQLite C API shared by the pipeline cache and the GPU blob cache: the
// error text of a connection, a prepared statement that finalises itself, statements run for
// their effect, a transaction guard that rolls back unless committed, the check of a file's
// pages and indexes, the setting aside of a damaged file with its companions, and the cache file
// that opens, checks and sets aside in each cache's own words.
// A connection and its statements are used by one thread at a time; the caller makes sure of it.
// SQL never carries values in its text: every value goes through a bound parameter.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/log.h"
#include "platform/gx/cache_room.h"

namespace corvane::sqlite {

std::string error_text(sqlite3* db);

class Statement {
 public:
  Statement() = default;
  ~Statement() { finalize(); }
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // `persistent`: the statement is kept for the life of the connection (SQLITE_PREPARE_PERSISTENT).
  bool prepare(sqlite3* db, const char* sql, bool persistent = false);
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  // SQLITE_OK, or the error the statement's last step left.
  int finalize();
  // Resets the statement and clears its bindings; the result of the reset.
  int reset();

 private:
  sqlite3_stmt* s_ = nullptr;
};

// SQLite codes that say the file's contents are not a usable database.
inline bool is_damaged(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// A failed step as SQLite reported it: its extended code and, for a failure of the file system,
// the system's error number (SQLite keeps one only for I/O and open failures).
struct Failure {
  int code = SQLITE_OK;
  int system_error = 0;
  // What the system refused when that was a companion of the database (its write-ahead log or
  // shared-memory index) rather than the file itself, in a line's words ("'P-wal' beside it is
  // not readable (Permission denied)"); empty otherwise.
  std::string refused_companion;

  bool damaged() const { return is_damaged(code); }
  // SQLite's text of the code when the file is damaged, else empty.
  std::string damage() const { return damaged() ? sqlite3_errstr(code) : std::string(); }
  // The file cannot take writes, and trying again soon would not change that: no space left, an
  // I/O error, a read-only file or folder.
  bool lasting() const;
  // The file system has no space left for it (or none of this user's quota).
  bool no_space() const;
  // For a user: the refused companion, else the system's text of its error ("No space left on
  // device", which is also the text of SQLite's full database), else SQLite's text of the code.
  std::string cause() const;
};
// The connection's last failure, or the failure of `code` (a step whose code was kept) with the
// connection's system error.
Failure failure_of(sqlite3* db);
Failure failure_of(sqlite3* db, int code);
// `failure` with the system's error of the step that failed in opening the file at `path`, where
// SQLite kept another (a refused open, a read-only file or folder): the file's own reading and
// writing, then its companions', then its folder's; else `failure` as it is.
Failure with_access_cause(Failure failure, const std::filesystem::path& path);

// Runs `sql` (statements without parameters) for its effect; false with the error in `error`.
bool exec(sqlite3* db, const char* sql, std::string* error);

// An explicit transaction on one connection. Logs through `log` with the messages both caches
// share; a guard still active when it goes out of scope rolls back.
class TransactionGuard {
 public:
  TransactionGuard(sqlite3* db, const log::Module& log) : db_(db), log_(&log) {}
  // One whose failures only its caller says (in its own line, with their cause).
  explicit TransactionGuard(sqlite3* db) : db_(db), log_(nullptr) {}
  ~TransactionGuard() { rollback(); }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;

  // "BEGIN", "BEGIN IMMEDIATE"; failure: "Failed to start transaction: {}".
  bool begin(const char* statement);
  // Failure: "Failed to commit transaction: {}"; the transaction is rolled back then.
  bool commit();
  // A rollback of a transaction SQLite already ended (a failed commit ends it) is not attempted.
  void rollback();
  bool active() const { return active_; }
  // The begin or commit that failed (the rollback after a failed commit would replace the
  // connection's own); code SQLITE_OK when none failed.
  const Failure& failure() const { return failure_; }

 private:
  sqlite3* db_;
  const log::Module* log_;
  bool active_ = false;
  Failure failure_;
};

// ---- The schema row both caches keep -----------------------------------------------------------

// Write-ahead log with normal syncing, for both caches. The log is checkpointed after a commit
// that takes it past 64 pages (kLogLimit in 4 KiB pages) and truncated back to kLogLimit when it
// restarts, where SQLite's own limit (1000 pages) let it grow to 4 MiB before giving any back.
inline constexpr const char* kCachePragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=64; "
    "PRAGMA journal_size_limit=262144;";
inline constexpr const char* kSchemaTable = "CREATE TABLE IF NOT EXISTS corvane_schema(value INTEGER);";

// Whether `corvane_schema` holds `version`; false with the error when it cannot be read.
bool has_schema(sqlite3* db, uint32_t version, bool* present, std::string* error);
// Runs `tables` (statements that drop and create the cache's tables and empty the schema table),
// then inserts `version` as the schema row.
bool write_schema(sqlite3* db, const char* tables, uint32_t version, std::string* error);

// What stands under the database's name or one of its companions (write-ahead log,
// shared-memory index, journal) when it is no regular file: "a symbolic link", "a folder",
// "a FIFO", "a device", with the path ("'P' is a FIFO"); empty when all are regular files or
// absent. SQLite writes the companions beside the file a link leads to, and would wait on a
// FIFO or write into a device: such a database is not opened at all.
std::string database_path_problem(const std::filesystem::path& path);

// Removes a database file with its write-ahead log and shared-memory index; false when one of
// them exists and cannot be removed.
bool remove_database_files(const std::filesystem::path& path);

// Removes a database with its companions when no connection, of this process or another, has it
// open: under the exclusive lock of a connection of its own (which no other can share), which
// neither checkpoints at its close nor deletes a log by name. A run that opens the file after that
// makes a new one. False, with the reason in a line's words, when another connection has it open
// or a file stays; true when there is nothing to remove.
bool remove_unused_database(const std::filesystem::path& path, std::string* why);

// What "PRAGMA integrity_check" says of an open database: its pages, records and indexes are
// sound, it is damaged (`detail`: SQLite's first finding), or the check could not run (busy,
// I/O; `detail`: the error). It reads every page once and compares every index with its table:
// an index that misses a row, which the quick check does not see, sends a lookup or a delete by
// key past that row for good. On a cache file it costs about as much as the quick check
// (bench/cache_check_bench.cc).
enum class Soundness { sound, damaged, unknown };
Soundness integrity_check(sqlite3* db, std::string* detail);

// The name a damaged database is set aside under: "NAME.set-aside".
std::filesystem::path set_aside_path(const std::filesystem::path& path);
// Renames a damaged database (closed) with its companions to set_aside_path(path), where SQLite
// finds them together again; one set-aside copy is kept per database, so an older one is
// removed first. The companions move before the database: a new file under the old name never
// meets the damaged file's write-ahead log. False with `error` when something stays in place.
bool set_aside_database(const std::filesystem::path& path, std::string* error);

// ---- A cache's file ----------------------------------------------------------------------------

// What a cache says of its file, in its own words. `title` begins the lines that name the file
// ("Pipeline cache '…' is damaged …"). A failed open says one line (the file cannot be used,
// with the cause), and no step's line comes before it.
struct CacheTexts {
  const log::Module& log;
  const char* title;      // "Pipeline cache"
  const char* uncached;   // a file left alone: "pipelines are not cached"
  const char* without;    // a run without the cache, after "the run goes on without it, and "
  const char* unwritten;  // a cache that cannot be written, after "cannot be written (cause): "
  const char* busy_timeout_failed;  // a warning with SQLite's text for {}; the open goes on
};

// A cache's database file, as both caches keep it: opened with the cache pragmas and checked
// (pages and indexes) before anything is read or written, its schema row checked or its tables
// written afresh; a damaged file set aside whole for a new empty one, once until the owner
// allows it again. Its writes keep the room the saves need (cache_room.h): a write that would
// take it is not made, the log of a cache that stops is given back, and a file on a disk without
// that room is removed. The owner's thread rules apply; `files_set_aside` may be read from any
// thread.
class CacheFile {
 public:
  // `btrees`: the table and its indexes, for the bound of a write.
  CacheFile(const CacheTexts& texts, int btrees) : texts_(texts), btrees_(btrees) {}
  void set_path(std::filesystem::path path) { path_ = std::move(path); }
  const std::filesystem::path& path() const { return path_; }
  // The room kept free for the saves (kSaveRoom); 0 keeps none, and writes go on until the file
  // system refuses them.
  void keep_free(uint64_t bytes) { kept_free_ = bytes; }

  // Opens the file into `*db` for schema `version`, whose `tables` are written when the schema
  // row is another, with the steps before it in one order: a file or companion that is no regular
  // file is left alone; on a disk without the room the saves keep, nothing is made and the
  // cache's files are removed, giving their space back; the folder is made when missing; then
  // the file (created when missing). False with `*db` closed. Every failure is said here in its
  // one line, except damage (its code, or the integrity check's finding, in `damage`), which the
  // owner meets by setting the file aside.
  bool open(sqlite3** db, int busy_timeout_ms, uint32_t version, const char* tables, std::string* damage);
  // Sets the damaged file (closed) aside, with the warning that a new empty one takes its place.
  // False, said, when a file was set aside already since `allow_set_aside`, or when it cannot be
  // moved (then it stays as it is).
  bool set_aside(const std::string& damage);
  void allow_set_aside() { set_aside_once_ = false; }
  uint64_t files_set_aside() const { return files_set_aside_.load(); }

  // A later step's failure (past the open) in a line's words, asked again of the file system
  // as the open's are (with_access_cause): a companion the system refuses is named.
  std::string cause_of(const Failure& failure) const { return with_access_cause(failure, path_).cause(); }
  // The run goes on without the cache, or without its writes: one line each time it happens.
  void log_unusable(const std::string& cause) const;
  void log_unwritable(const std::string& cause) const;

  // Whether a write of `shape` into the open `db` leaves the room the saves keep (always when
  // none is kept or the system cannot say); false with the shortage in a line's words. The
  // caller holds hold_room() from this check to the end of the write.
  bool room_for(sqlite3* db, const WriteShape& shape, std::string* shortage) const;
  // Gives the log's space back: a checkpoint copies it into the database and truncates it. After
  // a write the disk refused, or the last one the room allowed. False when the log stays (on a
  // full disk there may be no room to copy it): the owner then closes the file and drops it.
  bool give_back(sqlite3* db) const;
  // Removes the closed file, when no other run has it open, to give its space back (`reason`, in
  // a line's words); one line either way, and the last close leaves it alone.
  void drop(const std::string& reason);
  // The reason of a drop after a checkpoint that the full disk refused.
  static constexpr const char* kLogStays = "the full disk has no room to copy its log into it";
  // After the last close of a file this run opened: on a disk now without the room the saves
  // keep (whatever took it), the file is dropped.
  void leave();

 private:
  bool check_schema(sqlite3* db, uint32_t version, const char* tables, Failure* failure) const;
  bool open_file(sqlite3** db, int busy_timeout_ms, uint32_t version, const char* tables, std::string* damage,
                 Failure* failure);
  // The free space when it is short of the room the saves keep beyond `more`; nullopt otherwise.
  std::optional<uint64_t> short_of_room(uint64_t more) const;
  uint64_t log_size() const;

  const CacheTexts& texts_;
  const int btrees_;
  std::filesystem::path path_;
  uint64_t kept_free_ = kSaveRoom;
  bool opened_ = false;  // by this run: a file it may remove at the end
  bool set_aside_once_ = false;
  std::atomic<uint64_t> files_set_aside_{0};
};

}  // namespace corvane::sqlite
