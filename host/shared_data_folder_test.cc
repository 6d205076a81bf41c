// Two players' runs on one data folder (the folder beside the executable is shared by every user
// folder): two real runs of the title on Dawn over lavapipe, each with its own user folder, start
// together on one data folder, first empty (both create the caches' databases at once), then
// filled (both load, compile ahead and prune at once). SQLite's locking (write-ahead log, busy
// timeout) is all they need: both runs end with code 0 without a word about a cache file, both
// databases pass the integrity check, and each holds exactly the rows of a run alone.
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/background_run.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::quote;
using zarn::testing::required_env;

constexpr char kPipelineCache[] = "pipeline_cache.db", kDawnCache[] = "dawn_cache.db";

// The title on the cycle clock, drawn by Dawn on lavapipe, with its own user folder in `folder`
// and the data folder `data`, in the background.
class VulkanTitle : public zarn::testing::BackgroundRun {
 public:
  VulkanTitle(const fs::path& folder, const fs::path& data)
      : BackgroundRun(required_env("TAMBLIN"), "--disc " + quote(required_env("TITLE_DISC")) + " --clock cycles",
                      folder.string(),
                      "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan VK_ICD_FILENAMES=" +
                          quote(zarn::testing::env("VK_ICD_FILENAMES")) +
                          " ZARN_USER_DIR=" + quote((folder / "user").string()) +
                          " ZARN_DATA_DIR=" + quote(data.string())) {}
};

struct Database {
  std::string integrity;           // what PRAGMA integrity_check says
  std::set<std::string> rows;      // the rows' keys
};

// `db` read with plain SQLite: its integrity check and the keys (`key_sql`, one text per row).
Database read_database(const fs::path& db, const char* key_sql) {
  Database d;
  sqlite3* c = nullptr;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << db << ": " << sqlite3_errmsg(c);
    sqlite3_close(c);
    return d;
  }
  for (const auto& [sql, into] : {std::pair{"PRAGMA integrity_check", 0}, std::pair{key_sql, 1}}) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      if (into == 0) d.integrity += text ? text : "";
      else d.rows.insert(text ? text : "");
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  return d;
}

Database pipeline_rows(const fs::path& data) {
  return read_database(data / kPipelineCache, "SELECT type || ':' || hash FROM pipeline_cache");
}
Database dawn_rows(const fs::path& data) { return read_database(data / kDawnCache, "SELECT hex(key) FROM cache"); }

// Both runs start together on `data` and end with code 0, neither with a line about a cache file.
void run_two_at_once(const fs::path& top, const std::string& name, const fs::path& data) {
  std::vector<std::unique_ptr<VulkanTitle>> runs;
  for (const char* who : {"first", "second"}) {
    const fs::path folder = top / name / who;
    fs::create_directories(folder);
    runs.push_back(std::make_unique<VulkanTitle>(folder, data));
    ASSERT_TRUE(runs.back()->started());
  }
  // Each is at its start when the other is: the caches open after the data folder is resolved.
  for (const auto& run : runs) ASSERT_TRUE(run->wait_for("Corvane data: ")) << run->err();
  for (const auto& run : runs) {
    ASSERT_TRUE(run->wait_end()) << run->err();
    ASSERT_TRUE(WIFEXITED(run->status())) << run->err();
    EXPECT_EQ(WEXITSTATUS(run->status()), 0) << run->err();
    const std::string err = run->err();
    for (const char* file : {kPipelineCache, kDawnCache})
      EXPECT_EQ(err.find((data / file).string()), std::string::npos) << file << "\n" << err;
    EXPECT_EQ(err.find("database is locked"), std::string::npos) << err;
    EXPECT_NE(run->out().find("ZTTE01 test title: end\n"), std::string::npos) << run->out();
  }
}

TEST(SharedDataFolder, TwoRunsAtOnceKeepBothCachesWholeWithEveryRow) {
  zarn::testing::TempFolder tmp;
  const fs::path top = tmp.path(), alone = top / "alone-data", shared = top / "shared-data";
  // What one run alone keeps.
  {
    fs::create_directories(top / "alone");
    VulkanTitle run(top / "alone", alone);
    ASSERT_TRUE(run.wait_end()) << run.err();
    ASSERT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << run.err();
  }
  const Database pipelines = pipeline_rows(alone), blobs = dawn_rows(alone);
  ASSERT_EQ(pipelines.integrity, "ok");
  ASSERT_EQ(blobs.integrity, "ok");
  ASSERT_FALSE(pipelines.rows.empty());
  ASSERT_FALSE(blobs.rows.empty());

  for (const char* start : {"empty", "filled"}) {
    SCOPED_TRACE(start);
    run_two_at_once(top, start, shared);
    const Database p = pipeline_rows(shared), b = dawn_rows(shared);
    EXPECT_EQ(p.integrity, "ok");
    EXPECT_EQ(b.integrity, "ok");
    EXPECT_EQ(p.rows, pipelines.rows);
    EXPECT_EQ(b.rows, blobs.rows);
  }
}

}  // namespace
