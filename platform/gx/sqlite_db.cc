#include "platform/gx/sqlite_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/fs.h"
#include "platform/sdl/sdl.h"
#include "portable/files.h"
#include "portable/printable_path.h"
#include "portable/sleep.h"

namespace corvane::sqlite {

static_assert(kLogLimit == 64 * 4096, "kCachePragmas names the log limit in 4 KiB pages and in bytes");

namespace {

// A database's own file and those SQLite keeps beside it.
constexpr const char* kDatabaseFileSuffixes[] = {"", "-wal", "-shm", "-journal"};
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

std::filesystem::path companion(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path p = path;
  p += suffix;
  return p;
}

// The first companion of the database at `path` that is there and that this user may not read
// or write, in a line's words, with the system's error in `*error`; empty when none is.
std::string refused_companion(const std::filesystem::path& path, int* error) {
  struct stat st {};
  for (const char* suffix : kCompanionSuffixes) {
    const std::filesystem::path p = companion(path, suffix);
    if (::lstat(p.c_str(), &st) != 0) continue;
    const bool unreadable = ::access(p.c_str(), R_OK) != 0;
    if (!unreadable && ::access(p.c_str(), W_OK) == 0) continue;
    *error = errno;
    const zarn::sys::FileUse use = unreadable ? zarn::sys::FileUse::read : zarn::sys::FileUse::write;
    return "'" + zarn::printable_path(p) + "' beside it is " + zarn::sys::file_problem(p, *error, use);
  }
  return {};
}

}  // namespace

std::string error_text(sqlite3* db) {
  if (!db) return "no database";
  const char* text = sqlite3_errmsg(db);
  return text ? text : "unknown error";
}

Statement::Statement(Statement&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finalize();
    s_ = std::exchange(other.s_, nullptr);
  }
  return *this;
}

bool Statement::prepare(sqlite3* db, const char* sql, bool persistent) {
  finalize();
  return sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s_, nullptr) == SQLITE_OK &&
         s_ != nullptr;
}

int Statement::finalize() {
  if (!s_) return SQLITE_OK;
  return sqlite3_finalize(std::exchange(s_, nullptr));
}

int Statement::reset() {
  if (!s_) return SQLITE_OK;
  const int rc = sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  return rc;
}

bool Failure::lasting() const {
  switch (code & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return true;
    default: return false;
  }
}

bool Failure::no_space() const {
  return (code & 0xFF) == SQLITE_FULL || system_error == ENOSPC || system_error == EDQUOT;
}

std::string Failure::cause() const {
  if (!refused_companion.empty()) return refused_companion;
  // SQLite's own text of a full database ("database or disk is full") does not say which; no
  // other limit is set on these files, so it is the disk.
  const int error = (code & 0xFF) == SQLITE_FULL && system_error == 0 ? ENOSPC : system_error;
  if (error != 0) return std::strerror(error);
  const char* text = sqlite3_errstr(code);
  return text ? text : "unknown error";
}

Failure failure_of(sqlite3* db) { return failure_of(db, sqlite3_extended_errcode(db)); }

Failure with_access_cause(Failure failure, const std::filesystem::path& path) {
  const int primary = failure.code & 0xFF;
  if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY && primary != SQLITE_PERM) return failure;
  // SQLite keeps the error of its last attempt: after a read-write open that the folder refused
  // it tries read-only, and keeps that try's "no such file"; a write-ahead log it cannot open is
  // said as the database's own failure. The step that truly failed is asked again: the file's
  // reading and writing, then its companions', then its folder's taking a new file (the
  // database's or its journal's).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0) {
    failure.system_error = errno;
    return failure;
  }
  failure.refused_companion = refused_companion(path, &failure.system_error);
  if (!failure.refused_companion.empty()) return failure;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) failure.system_error = errno;
  return failure;
}

Failure failure_of(sqlite3* db, int code) {
  // The system error is the last one SQLite kept: it belongs to this failure only when that was
  // one of the file system.
  const int primary = code & 0xFF;
  const bool system = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
  Failure failure;
  failure.code = code;
  failure.system_error = system && db ? sqlite3_system_errno(db) : 0;
  return failure;
}

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  if (error) *error = message ? message : error_text(db);
  sqlite3_free(message);
  return false;
}

bool TransactionGuard::begin(const char* statement) {
  std::string error;
  if (!exec(db_, statement, &error)) {
    failure_ = failure_of(db_);
    if (log_) log::error(*log_, "Failed to start transaction: {}", error);
    return false;
  }
  active_ = true;
  return true;
}

bool TransactionGuard::commit() {
  if (!active_) return false;
  std::string error;
  if (exec(db_, "COMMIT", &error)) {
    active_ = false;
    return true;
  }
  failure_ = failure_of(db_);
  if (log_) log::error(*log_, "Failed to commit transaction: {}", error);
  rollback();
  return false;
}

void TransactionGuard::rollback() {
  if (!active_) return;
  active_ = false;
  if (sqlite3_get_autocommit(db_)) return;  // SQLite ended it already
  std::string error;
  if (!exec(db_, "ROLLBACK", &error) && log_) log::error(*log_, "Failed to roll back transaction (uh oh?): {}", error);
}

bool has_schema(sqlite3* db, uint32_t version, bool* present, std::string* error) {
  Statement check;
  if (!check.prepare(db, "SELECT 1 FROM corvane_schema WHERE value = ?") ||
      sqlite3_bind_int64(check.get(), 1, version) != SQLITE_OK) {
    *error = error_text(db);
    return false;
  }
  const int rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *error = error_text(db);
    return false;
  }
  *present = rc == SQLITE_ROW;
  return true;
}

bool write_schema(sqlite3* db, const char* tables, uint32_t version, std::string* error) {
  if (!exec(db, tables, error)) return false;
  Statement insert;
  if (insert.prepare(db, "INSERT INTO corvane_schema VALUES (?)") && sqlite3_bind_int64(insert.get(), 1, version) == SQLITE_OK &&
      sqlite3_step(insert.get()) == SQLITE_DONE)
    return true;
  *error = error_text(db);
  return false;
}

std::string database_path_problem(const std::filesystem::path& path) {
  for (const char* suffix : kDatabaseFileSuffixes) {
    const std::filesystem::path p = companion(path, suffix);
    if (const char* kind = zarn::sys::file_kind_problem(p, true)) return "'" + zarn::printable_path(p) + "' is " + kind;
  }
  return {};
}

bool remove_database_files(const std::filesystem::path& path) {
  bool ok = true;
  for (const char* suffix : kDatabaseFileSuffixes) {
    std::error_code ec;
    std::filesystem::remove(companion(path, suffix), ec);
    if (ec) ok = false;
  }
  return ok;
}

bool remove_unused_database(const std::filesystem::path& path, std::string* why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  sqlite3* db = nullptr;
  const std::string utf8 = fs::path_to_utf8(path);
  if (sqlite3_open_v2(utf8.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *why = "it cannot be opened (" + error_text(db) + ")";
    sqlite3_close_v2(db);
    return false;
  }
  // Closed without a checkpoint, this connection never deletes a log by its name, which by then
  // may be a new file's. In exclusive locking mode a log-mode database is read under an
  // exclusive lock of the file, and without the shared-memory index.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  std::string error;
  bool removed = false;
  if (!exec(db, "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM sqlite_master;", &error)) {
    *why = (sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY ? "another run has it open" : error;
  } else if (!remove_database_files(path)) {
    *why = "it cannot be removed";
  } else {
    removed = true;
  }
  sqlite3_close_v2(db);
  return removed;
}

Soundness integrity_check(sqlite3* db, std::string* detail) {
  Statement check;
  if (!check.prepare(db, "PRAGMA integrity_check(1)")) {  // the first finding is enough
    *detail = error_text(db);
    return is_damaged(sqlite3_extended_errcode(db)) ? Soundness::damaged : Soundness::unknown;
  }
  // A sound database answers with the single row "ok"; a damaged one with its findings, or with
  // an error when the damage stops the check itself.
  const int rc = sqlite3_step(check.get());
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    const std::string first = text ? text : "";
    if (first == "ok") return Soundness::sound;
    // The first finding after SQLite's "*** in database main ***" heading.
    const size_t line = first.find('\n');
    *detail = first.rfind("***", 0) == 0 && line != std::string::npos ? first.substr(line + 1) : first;
    if (const size_t end = detail->find('\n'); end != std::string::npos) detail->resize(end);
    return Soundness::damaged;
  }
  *detail = error_text(db);
  return is_damaged(sqlite3_extended_errcode(db)) ? Soundness::damaged : Soundness::unknown;
}

std::filesystem::path set_aside_path(const std::filesystem::path& path) { return companion(path, ".set-aside"); }

bool set_aside_database(const std::filesystem::path& path, std::string* error) {
  const std::filesystem::path aside = set_aside_path(path);
  if (!remove_database_files(aside)) {
    *error = "'" + zarn::printable_path(aside) + "' cannot be replaced";
    return false;
  }
  // The list starts with the database's own name: the companions move first, the database last.
  const size_t count = std::size(kDatabaseFileSuffixes);
  for (size_t i = 1; i <= count; ++i) {
    const char* suffix = kDatabaseFileSuffixes[i % count];
    const std::filesystem::path from = companion(path, suffix);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    if (!zarn::sys::move_replace(from, companion(aside, suffix), error)) return false;
  }
  return true;
}

// ---- A cache's file ----------------------------------------------------------------------------

uint64_t CacheFile::log_size() const {
  struct stat st {};
  return ::stat(companion(path_, "-wal").c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::optional<uint64_t> CacheFile::short_of_room(uint64_t more) const {
  if (kept_free_ == 0) return std::nullopt;
  const std::optional<uint64_t> free = free_space(path_.parent_path());
  const uint64_t need = room_needed(kept_free_, log_size(), 0);
  if (!free || (*free >= need && *free - need >= more)) return std::nullopt;
  return free;
}

bool CacheFile::open(sqlite3** db, int busy_timeout_ms, uint32_t version, const char* tables, std::string* damage) {
  *db = nullptr;
  damage->clear();
  if (const std::string problem = database_path_problem(path_); !problem.empty()) {
    log::warn(texts_.log, "{}: {}, not a file: it is left alone and {}", texts_.title, problem, texts_.uncached);
    return false;
  }
  // The room comes before the folder: without it, nothing is made.
  if (const std::optional<uint64_t> free = short_of_room(kOpenRoom)) {
    std::string cause = room_shortage(*free, kept_free_), why;
    struct stat st {};
    const bool present = ::lstat(path_.c_str(), &st) == 0;
    if (present && remove_unused_database(path_, &why)) cause += "; its files are removed to give their space back";
    else if (present) cause += "; its files stay: " + why;
    log_unusable(cause);
    return false;
  }
  const std::filesystem::path folder = path_.parent_path();
  if (!folder.empty() && !fs::create_directory(folder)) {
    log_unusable("its folder cannot be created: " + sdl::error());
    return false;
  }
  Failure failure;
  if (open_file(db, busy_timeout_ms, version, tables, damage, &failure)) {
    opened_ = true;
    return true;
  }
  if (damage->empty()) log_unusable(failure.cause());
  return false;
}

bool CacheFile::open_file(sqlite3** db, int busy_timeout_ms, uint32_t version, const char* tables, std::string* damage,
                          Failure* failure) {
  const std::string utf8 = fs::path_to_utf8(path_);
  const int rc = sqlite3_open_v2(utf8.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Every failure here reaches the caller, which says it once with its cause (the cache cannot
  // be used, or is set aside when damaged): no line of its own before that one.
  auto fail = [&](const Failure& f) {
    *failure = f;
    *damage = f.damage();
    sqlite3_close_v2(*db);
    *db = nullptr;
    return false;
  };
  auto failed = [&] { return fail(with_access_cause(failure_of(*db), path_)); };
  if (rc != SQLITE_OK) return failed();
  sqlite3_extended_result_codes(*db, 1);
  // A file the system lets this user read but not write is opened read-only without a word, and
  // would fail at its first write as "a readonly database": refused here, with the system's reason.
  if (sqlite3_db_readonly(*db, "main") == 1) {
    Failure read_only;
    read_only.code = SQLITE_READONLY;
    return fail(with_access_cause(read_only, path_));
  }
  // So is a write-ahead log or shared-memory index left behind by another user: SQLite reads
  // through a read-only one and fails only at the first write, far from the open.
  Failure companion;
  companion.refused_companion = refused_companion(path_, &companion.system_error);
  if (!companion.refused_companion.empty()) {
    companion.code = SQLITE_CANTOPEN;
    return fail(companion);
  }
  if (sqlite3_busy_timeout(*db, busy_timeout_ms) != SQLITE_OK)
    log::warn(texts_.log, fmt::runtime(texts_.busy_timeout_failed), error_text(*db));
  std::string error;
  // Two runs that make the file at once both turn it to write-ahead logging, each reading it
  // and then writing: SQLite refuses the lock upgrade that would deadlock at once, without the
  // busy handler's wait (SQLITE_BUSY). The refused one tries again while the timeout lasts.
  constexpr int kBusyRetryMs = 10;
  for (int waited = 0; !exec(*db, kCachePragmas, &error); waited += kBusyRetryMs) {
    if ((sqlite3_errcode(*db) & 0xFF) != SQLITE_BUSY || waited >= busy_timeout_ms) return failed();
    zarn::sys::sleep_ms(kBusyRetryMs);
  }
  // Damage SQLite would only meet at some later step is found before anything is read or written.
  switch (integrity_check(*db, &error)) {
    case Soundness::sound: break;
    case Soundness::damaged:
      fail(Failure{});
      *damage = "integrity check: " + error;
      return false;
    case Soundness::unknown: return failed();
  }
  if (Failure f; !check_schema(*db, version, tables, &f)) return fail(with_access_cause(f, path_));
  return true;
}

// False with the step that failed.
bool CacheFile::check_schema(sqlite3* db, uint32_t version, const char* tables, Failure* failure) const {
  TransactionGuard tx(db);
  std::string error;
  bool present = false;
  if (!tx.begin("BEGIN IMMEDIATE")) {
    *failure = tx.failure();
  } else if (!exec(db, kSchemaTable, &error) || !has_schema(db, version, &present, &error) ||
             (!present && !write_schema(db, tables, version, &error))) {
    *failure = failure_of(db);
  } else if (!tx.commit()) {
    *failure = tx.failure();
  } else {
    return true;
  }
  tx.rollback();
  return false;
}

// The caches hold only what can be computed again, and a damaged file is not written into (a
// write may land on the pages of other rows): the whole file is set aside, and a new empty one
// takes its place.
bool CacheFile::set_aside(const std::string& damage) {
  const std::string path = zarn::printable_path(path_);
  if (set_aside_once_) {
    log::error(texts_.log, "{} '{}' is damaged again ({}): {} for the rest of the run", texts_.title, path, damage,
               texts_.uncached);
    return false;
  }
  set_aside_once_ = true;
  std::string error;
  if (!set_aside_database(path_, &error)) {
    log::warn(texts_.log, "{} '{}' is damaged ({}) and cannot be set aside ({}): it is left alone and {}",
              texts_.title, path, damage, error, texts_.uncached);
    return false;
  }
  files_set_aside_.fetch_add(1);
  log::warn(texts_.log, "{} '{}' is damaged ({}): set aside as '{}', a new empty cache takes its place", texts_.title,
            path, damage, zarn::printable_path(set_aside_path(path_)));
  return true;
}

void CacheFile::log_unusable(const std::string& cause) const {
  log::warn(texts_.log, "{} '{}' cannot be used ({}): the run goes on without it, and {}, at every start while this "
            "lasts", texts_.title, zarn::printable_path(path_), cause, texts_.without);
}

void CacheFile::log_unwritable(const std::string& cause) const {
  log::warn(texts_.log, "{} '{}' cannot be written ({}): {}", texts_.title, zarn::printable_path(path_), cause,
            texts_.unwritten);
}

bool CacheFile::room_for(sqlite3* db, const WriteShape& shape, std::string* shortage) const {
  if (kept_free_ == 0) return true;
  // The database's size in pages, its log included, bounds the pages a write can change.
  int64_t pages = 0, page_size = 0;
  for (auto [pragma, out] : {std::pair{"PRAGMA page_count", &pages}, std::pair{"PRAGMA page_size", &page_size}}) {
    Statement s;
    if (s.prepare(db, pragma) && sqlite3_step(s.get()) == SQLITE_ROW) *out = sqlite3_column_int64(s.get(), 0);
  }
  const uint64_t bound =
      log_bound(shape, pages > 0 ? static_cast<uint64_t>(pages) : 0, static_cast<uint32_t>(page_size), btrees_);
  const std::optional<uint64_t> free = short_of_room(room_needed(0, 0, bound));
  if (!free) return true;
  *shortage = room_shortage(*free, kept_free_);
  return false;
}

bool CacheFile::give_back(sqlite3* db) const {
  if (db && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
    log::debug(texts_.log, "{} '{}': its log is not checkpointed ({})", texts_.title, zarn::printable_path(path_),
               error_text(db));
  return log_size() == 0;
}

void CacheFile::drop(const std::string& reason) {
  opened_ = false;  // once
  std::string why;
  if (remove_unused_database(path_, &why))
    log::warn(texts_.log, "{} '{}' is removed to give its space back ({}): the next start with room makes it afresh",
              texts_.title, zarn::printable_path(path_), reason);
  else
    log::warn(texts_.log, "{} '{}' takes space the saves need ({}) and stays: {}", texts_.title,
              zarn::printable_path(path_), reason, why);
}

void CacheFile::leave() {
  if (!opened_) return;
  opened_ = false;
  if (const std::optional<uint64_t> free = short_of_room(0)) drop(room_shortage(*free, kept_free_));
}

}  // namespace corvane::sqlite
