// Test support: damage that SQLite's quick check does not see. The unique index of a table (its
// primary key's) loses the entry of one row while every page stays well formed, as a write cut
// short between a table page and an index page leaves a file: the quick check passes, the
// integrity check names the missing row, and a lookup by key no longer finds that row.
// Made with plain SQLite on a closed database: a scratch copy of the table without that row
// builds an index of the other rows, the two tables swap their index roots, and the scratch
// table with the full index is dropped.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::gx::testing {

namespace index_damage_detail {

inline bool run(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = sql + ": " + (message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

inline std::string text_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    out = text ? text : "";
  }
  sqlite3_finalize(s);
  return out;
}

}  // namespace index_damage_detail

// What the check `pragma` ("quick_check", "integrity_check") answers first of the database at
// `path`: "ok" when it is sound.
inline std::string first_finding(const std::filesystem::path& path, const char* pragma) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out = index_damage_detail::text_of(db, std::string("PRAGMA ") + pragma);
  sqlite3_close(db);
  return out;
}

// Removes the entry of the row `rowid` of `table` from the table's unique index. False with
// `error` when the file cannot be changed so.
inline bool drop_from_unique_index(const std::filesystem::path& path, const std::string& table, int64_t rowid,
                                   std::string* error) {
  using index_damage_detail::run;
  using index_damage_detail::text_of;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  auto done = [&](bool ok) {
    sqlite3_close(db);
    return ok;
  };
  auto fail = [&](const std::string& why) {
    *error = why;
    return done(false);
  };
  const std::string scratch = "index_damage_scratch", row = std::to_string(rowid);
  std::string create = text_of(db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'");
  const std::string head = "CREATE TABLE " + table;
  if (create.rfind(head, 0) != 0) return fail("no table " + table);
  if (text_of(db, "SELECT COUNT(*) FROM " + table + " WHERE rowid = " + row) != "1")
    return fail("no row " + row + " in " + table);
  create.replace(0, head.size(), "CREATE TABLE " + scratch);
  const std::string columns =
      text_of(db, "SELECT group_concat(name, ', ') FROM pragma_table_info('" + table + "')");
  const std::string root_of = "SELECT rootpage FROM sqlite_schema WHERE name = 'sqlite_autoindex_";
  // The scratch rows keep their rowids, so its index entries point where the table's would.
  if (!run(db, create, error) ||
      !run(db, "INSERT INTO " + scratch + " (rowid, " + columns + ") SELECT rowid, " + columns + " FROM " + table +
                   " WHERE rowid != " + row, error))
    return done(false);
  const std::string full = text_of(db, root_of + table + "_1'"), partial = text_of(db, root_of + scratch + "_1'");
  if (full.empty() || partial.empty()) return fail("no unique index");
  if (!run(db, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = " + partial +
                   " WHERE name = 'sqlite_autoindex_" + table + "_1'; UPDATE sqlite_schema SET rootpage = " + full +
                   " WHERE name = 'sqlite_autoindex_" + scratch + "_1'; PRAGMA writable_schema = OFF;", error))
    return done(false);
  sqlite3_close(db);
  // The swapped roots are read when the schema is loaded again.
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return done(run(db, "DROP TABLE " + scratch, error));
}

}  // namespace corvane::gx::testing
