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
#include <string>

#include "platform/base/log.h"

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

// Write-ahead log with normal syncing, for both caches.
inline constexpr const char* kCachePragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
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
// ("Pipeline cache '…' is damaged …"). A failed open says nothing of its own: its one line is the
// owner's (the file cannot be used, with the cause), so that no step's line comes before it.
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
// allows it again. The owner's thread rules apply; `files_set_aside` may be read from any thread.
class CacheFile {
 public:
  explicit CacheFile(const CacheTexts& texts) : texts_(texts) {}
  void set_path(std::filesystem::path path) { path_ = std::move(path); }
  const std::filesystem::path& path() const { return path_; }

  // False, with a warning, when the file or a companion is no regular file: it is left alone.
  bool path_usable() const;
  // Opens the file into `*db` (created when missing) for schema `version`, whose `tables` are
  // written when the schema row is another. False with `*db` closed and `failure`; `damage` then
  // says why when the file is damaged (its code, or the integrity check's finding).
  bool open(sqlite3** db, int busy_timeout_ms, uint32_t version, const char* tables, std::string* damage,
            Failure* failure) const;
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

 private:
  bool check_schema(sqlite3* db, uint32_t version, const char* tables, Failure* failure) const;

  const CacheTexts& texts_;
  std::filesystem::path path_;
  bool set_aside_once_ = false;
  std::atomic<uint64_t> files_set_aside_{0};
};

}  // namespace corvane::sqlite
