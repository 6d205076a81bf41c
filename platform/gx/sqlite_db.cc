#include "platform/gx/sqlite_db.h"

#include <utility>

#include "platform/base/fs.h"
#include "portable/files.h"

namespace corvane::sqlite {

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
    log::error(log_, "Failed to start transaction: {}", error);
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
  log::error(log_, "Failed to commit transaction: {}", error);
  rollback();
  return false;
}

void TransactionGuard::rollback() {
  if (!active_) return;
  active_ = false;
  if (sqlite3_get_autocommit(db_)) return;  // SQLite ended it already
  std::string error;
  if (!exec(db_, "ROLLBACK", &error)) log::error(log_, "Failed to roll back transaction (uh oh?): {}", error);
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

// A database's own file and those SQLite keeps beside it.
constexpr const char* kDatabaseFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

std::string database_path_problem(const std::filesystem::path& path) {
  for (const char* suffix : kDatabaseFileSuffixes) {
    std::filesystem::path p = path;
    p += suffix;
    if (const char* kind = zarn::sys::file_kind_problem(p, true)) return "'" + fs::path_text(p) + "' is " + kind;
  }
  return {};
}

bool remove_database_files(const std::filesystem::path& path) {
  bool ok = true;
  for (const char* suffix : kDatabaseFileSuffixes) {
    std::filesystem::path p = path;
    p += suffix;
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) ok = false;
  }
  return ok;
}

}  // namespace corvane::sqlite
