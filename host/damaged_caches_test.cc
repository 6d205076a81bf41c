// The real program on Dawn over lavapipe (headless) with caches that a damaged disk, another
// build or an older bug left behind: a `dawn_cache.db` whose raw values were changed with their
// lengths kept, one whose compressed values were cut short, one whose pages had bytes flipped,
// either cache with 200 bytes inverted past its first page (many seeds), either cache with a
// unique index that misses a row, and a `pipeline_cache.db` row whose configuration passes every
// field check but not the checks of fields set together. Each damaged folder is started two or
// three times: every run ends with code 0 and captures the same pictures as the run that filled
// the caches, the damage is gone after the first, and the later ones meet nothing left to refuse.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/run_program.h"
#include "platform/gx/cache_room.h"
#include "platform/gx/pipeline_resolver.h"
#include "platform/gx/testing/corpus.h"
#include "platform/gx/testing/index_damage.h"
#include "runtime/boot/test_disc.h"
#include "runtime/gx/testing/png_decode.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::Outcome;
using zarn::testing::required_env;
using zarn::testing::count_of;
using zarn::testing::quote;

constexpr int kImages = 3;  // the title's first image and the game's first two

struct TitleStart {
  Outcome r;
  std::vector<std::vector<uint8_t>> pictures;  // RGBA of images 1 to kImages
};

// One start on the data folder, with a fresh user folder (the game's save would change the
// scene) and captures of the first images. `wrapper`: a command line that runs the program
// given after it (its path, then its arguments).
TitleStart start(const fs::path& top, const std::string& name, const fs::path& data, const std::string& wrapper = "") {
  const fs::path scratch = top / name, captures = scratch / "captures";
  fs::create_directories(captures);
  TitleStart run;
  const std::string program = required_env("TAMBLIN");
  const std::string args = "--disc " + quote(required_env("TITLE_DISC")) + " --clock cycles";
  // Through the wrapper: sh -c 'WRAPPER "$@"' sh PROGRAM ARGS.
  const std::string through = wrapper.empty() ? "" : "-c " + quote(wrapper + " \"$@\"") + " sh " + quote(program) + " ";
  run.r = zarn::testing::run_program(
      wrapper.empty() ? program : "sh", through + args, scratch.string(),
      "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan SDL_VIDEODRIVER=offscreen ZARN_USER_DIR=" + quote((scratch / "user").string()) +
          " ZARN_DATA_DIR=" + quote(data.string()) + " ZARN_CAPTURE_FRAMES=1,2,3 ZARN_STOP_FRAME=" + std::to_string(kImages) +
          " ZARN_CAPTURE_DIR=" + quote(captures.string()));
  for (int image = 1; image <= kImages; ++image) {
    char file[64];
    std::snprintf(file, sizeof file, "capture_img%06d.png", image);
    uint32_t w = 0, h = 0;
    run.pictures.push_back(zarn::gx::testing::decode_png((captures / file).string(), &w, &h));
  }
  return run;
}

// Runs SQL on a database file with plain SQLite.
void exec(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.string().c_str(), &c), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c) << ": " << sql;
  sqlite3_close(c);
}

int64_t count(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  sqlite3_open_v2(db.string().c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr);
  const int64_t n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(c);
  return n;
}

// A GX configuration with a texture stage whose map has no coordinate: each field is in its
// range, together they are no state the registers can make. Stored under its own hash, so only
// the combination is wrong.
void plant_uncombined_row(const fs::path& db) {
  auto st = corvane::gx::testing::base_state();
  corvane::gx::testing::add_texture_stage(*st, 0, 0, 2);
  corvane::gx::PipelineConfig c;
  corvane::gx::populate_pipeline_config(c, *st, corvane::gx::stream::kDrawTriangles, 0);
  c.shader.tev_stages[0].tex_coord = corvane::gx::kNone;
  sqlite3* d = nullptr;
  ASSERT_EQ(sqlite3_open(db.string().c_str(), &d), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(d, "INSERT INTO pipeline_cache VALUES (1, ?, 13, ?, ?, 0)", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_int64(s, 1, static_cast<int64_t>(corvane::gfx::configuration_hash(c)));
  sqlite3_bind_int64(s, 2, sizeof c);
  sqlite3_bind_blob(s, 3, &c, sizeof c, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(d);
  sqlite3_finalize(s);
  sqlite3_close(d);
}

// `count` bytes at random places past the first page (which holds the header and the schema),
// each replaced by `change` of it, as a disk leaves a file.
template <typename Change>
void damage_bytes_past_first_page(const fs::path& db, uint32_t seed, int count, uint64_t least_size, Change change) {
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  const auto size = static_cast<uint64_t>(fs::file_size(db));
  ASSERT_GT(size, least_size);
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    const uint64_t at = 4096 + rng() % (size - 4096);
    f.seekg(static_cast<std::streamoff>(at));
    char b = 0;
    f.read(&b, 1);
    b = change(b, rng);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(&b, 1);
  }
}

// Random bits of 48 bytes flipped, as a disk that lost sectors leaves a file.
void flip_page_bytes(const fs::path& db, uint32_t seed) {
  damage_bytes_past_first_page(db, seed, 48, 8192,
                               [](char b, std::mt19937& rng) { return static_cast<char>(b ^ (1 + rng() % 255)); });
}

// 200 bytes inverted: the B-tree pages of the table and of its key index are hit as well as
// the values.
void invert_bytes_past_first_page(const fs::path& db, uint32_t seed) {
  damage_bytes_past_first_page(db, seed, 200, 16384, [](char b, std::mt19937&) { return static_cast<char>(~b); });
}

class DamagedCachesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    top_ = new zarn::testing::TempFolder;
    reference_ = new TitleStart(start(top_->path(), "reference", fs::path(top_->path()) / "reference-data"));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete top_;
  }
  // The reference run's folder, copied for a test to damage.
  fs::path filled_copy(const std::string& name) {
    const fs::path to = fs::path(top_->path()) / name;
    fs::copy(fs::path(top_->path()) / "reference-data", to, fs::copy_options::recursive);
    return to;
  }
  void expect_same_pictures(const TitleStart& run) {
    ASSERT_EQ(run.r.code, 0) << run.r.err;
    for (int i = 0; i < kImages; ++i) {
      ASSERT_FALSE(run.pictures[i].empty()) << "image " << i + 1 << " not captured";
      EXPECT_TRUE(run.pictures[i] == reference_->pictures[i]) << "image " << i + 1 << " differs from the undamaged run";
    }
  }
  static inline zarn::testing::TempFolder* top_ = nullptr;
  static inline TitleStart* reference_ = nullptr;
};

TEST_F(DamagedCachesTest, TheUndamagedRunFillsBothCaches) {
  ASSERT_EQ(reference_->r.code, 0) << reference_->r.err;
  const fs::path data = fs::path(top_->path()) / "reference-data";
  EXPECT_GT(count(data / "dawn_cache.db", "SELECT COUNT(*) FROM cache"), 10);
  EXPECT_GT(count(data / "pipeline_cache.db", "SELECT COUNT(*) FROM pipeline_cache"), 3);
  for (const auto& picture : reference_->pictures) EXPECT_FALSE(picture.empty());
}

TEST_F(DamagedCachesTest, ChangedValuesAndAnUncombinedRowAreRefusedAndTheRunsDrawTheSame) {
  const fs::path data = filled_copy("changed");
  const fs::path blobs = data / "dawn_cache.db", pipelines = data / "pipeline_cache.db";
  // Every value stored raw gets one byte changed in its middle: only the checksum can tell (the
  // compressed ones, left whole, are the next test's).
  ASSERT_GT(count(blobs, "SELECT COUNT(*) FROM cache WHERE compressed = 0"), 0);
  exec(blobs, "UPDATE cache SET value = substr(value, 1, length(value) / 2) || "
              "CASE WHEN substr(value, length(value) / 2 + 1, 1) = X'5A' THEN X'A5' ELSE X'5A' END || "
              "substr(value, length(value) / 2 + 2) WHERE compressed = 0");
  plant_uncombined_row(pipelines);
  const int64_t rows = count(pipelines, "SELECT COUNT(*) FROM pipeline_cache");

  const TitleStart first = start(top_->path(), "changed-1", data);
  expect_same_pictures(first);
  EXPECT_EQ(count_of(first.r.err, "Cache entry checksum mismatch"), 1) << first.r.err;
  EXPECT_EQ(count_of(first.r.err, "zstd decompression"), 0) << first.r.err;
  EXPECT_EQ(count_of(first.r.err, "dawn_cache.db' is damaged"), 1) << "one warning: the file is set aside whole";
  EXPECT_TRUE(fs::exists(data / "dawn_cache.db.set-aside"));
  EXPECT_EQ(count_of(first.r.err, "Dropped 1 pipeline cache rows holding invalid configurations"), 1) << first.r.err;
  EXPECT_EQ(count(pipelines, "SELECT COUNT(*) FROM pipeline_cache"), rows - 1) << "the planted row is gone";

  const TitleStart second = start(top_->path(), "changed-2", data);
  expect_same_pictures(second);
  EXPECT_EQ(count_of(second.r.err, "damaged Dawn cache entry"), 0) << "the first run stored every value afresh";
  EXPECT_EQ(count_of(second.r.err, "invalid configurations"), 0) << second.r.err;
}

// Every compressed value cut one byte short: its frame no longer decompresses, which is said
// before any checksum is computed.
TEST_F(DamagedCachesTest, ACompressedValueCutShortIsRefusedByItsFrameAndTheRunDrawsTheSame) {
  const fs::path data = filled_copy("cut"), blobs = data / "dawn_cache.db";
  ASSERT_GT(count(blobs, "SELECT COUNT(*) FROM cache WHERE compressed = 1"), 0);
  exec(blobs, "UPDATE cache SET value = substr(value, 1, length(value) - 1) WHERE compressed = 1");
  const TitleStart run = start(top_->path(), "cut-1", data);
  expect_same_pictures(run);
  EXPECT_EQ(count_of(run.r.err, "zstd decompression"), 1) << run.r.err;
  EXPECT_EQ(count_of(run.r.err, "Cache entry checksum mismatch"), 0) << run.r.err;
  EXPECT_EQ(count_of(run.r.err, "dawn_cache.db' is damaged"), 1) << run.r.err;
}

TEST_F(DamagedCachesTest, FlippedPageBytesNeverEndTheRunAndTheRunsDrawTheSame) {
  const fs::path data = filled_copy("flipped");
  flip_page_bytes(data / "dawn_cache.db", 56);
  const TitleStart first = start(top_->path(), "flipped-1", data);
  expect_same_pictures(first);
  const TitleStart second = start(top_->path(), "flipped-2", data);
  expect_same_pictures(second);
}

// Either cache's unique index misses a row, which the quick check does not see: in
// `pipeline_cache.db` the planted row the load refuses, whose deletion by key then finds
// nothing, so that every start said "Dropped 1 ..." and the file stayed damaged for good; in
// `dawn_cache.db` a row that lookups no longer find, whose value Dawn then stored a second time
// beside it. The first start sets the file aside at its open, the second opens a sound file.
TEST_F(DamagedCachesTest, AUniqueIndexThatMissesARowIsSetAsideAndTheNextStartOpensClean) {
  for (const char* file : {"pipeline_cache.db", "dawn_cache.db"}) {
    SCOPED_TRACE(file);
    const bool pipelines = std::string(file) == "pipeline_cache.db";
    const fs::path data = filled_copy(std::string("index-") + file), db = data / file;
    if (pipelines) plant_uncombined_row(db);
    const char* table = pipelines ? "pipeline_cache" : "cache";
    std::string error;
    ASSERT_TRUE(corvane::gx::testing::drop_from_unique_index(
        db, table, count(db, std::string("SELECT max(rowid) FROM ") + table), &error))
        << error;
    ASSERT_EQ(corvane::gx::testing::first_finding(db, "quick_check"), "ok");
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE("start " + std::to_string(n));
      const TitleStart run = start(top_->path(), "index-" + std::string(file) + "-" + std::to_string(n), data);
      expect_same_pictures(run);
      EXPECT_EQ(count_of(run.r.err, std::string(file) + "' is damaged (integrity check: row "), n == 1 ? 1 : 0)
          << run.r.err;
      EXPECT_EQ(count_of(run.r.err, "Dropped"), 0) << run.r.err;
      EXPECT_EQ(corvane::gx::testing::first_finding(db, "integrity_check"), "ok");
    }
    EXPECT_TRUE(fs::exists(data / (std::string(file) + ".set-aside")));
  }
}

// The data folder is a small file system (a tmpfs mounted in a mount namespace of the run's
// own): filled before the start, or with some room, less than the caches keep free for the
// saves. Each cache says once at its open which file cannot be used, how much is free against
// the room kept and what follows, instead of a line for every store; the run draws the same
// pictures.
TEST_F(DamagedCachesTest, ADataFolderWithNoSpaceLeftIsSaidOnceForEachCacheAndTheRunGoesOn) {
  // A namespace of the run's own: as root, or as a user where the machine lets users have one.
  std::string unshare;
  for (const char* words : {"unshare --mount", "unshare --user --map-root-user --mount"})
    if (std::system((std::string(words) + " true 2>/dev/null").c_str()) == 0) {
      unshare = words;
      break;
    }
  if (unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here";
  constexpr int kNoTmpfs = 77;
  struct Case {
    const char* name;
    const char* size;
    bool filled;
  };
  for (const Case& c : {Case{"full-at-start", "64k", true}, Case{"short-of-room", "256k", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path data = fs::path(top_->path()) / (std::string(c.name) + "-data");
    fs::create_directories(data);
    const std::string fill = c.filled ? "cat /dev/zero > " + quote((data / "fill").string()) + " 2>/dev/null; " : "";
    const std::string mount = "mount -t tmpfs -o size=" + std::string(c.size) + " tmpfs " + quote(data.string()) +
                              " || exit " + std::to_string(kNoTmpfs) + "; " + fill + "exec";
    const TitleStart run = start(top_->path(), c.name, data, unshare + " sh -c " + quote(mount + " \"$@\"") + " sh");
    if (run.r.code == kNoTmpfs) GTEST_SKIP() << "no tmpfs can be mounted here";
    expect_same_pictures(run);
    // How much is free (under the room) is the file system's count.
    const std::string room =
        fmt::format(" free, less than the {:.1f} MiB kept free for the saves): the run goes on without it, and ",
                    static_cast<double>(corvane::sqlite::kSaveRoom) / (1 << 20));
    EXPECT_EQ(
        count_of(run.r.err, room + "its pipelines are compiled when first drawn, at every start while this lasts"), 1)
        << run.r.err;
    EXPECT_EQ(count_of(run.r.err, room + "shaders and pipelines are compiled afresh, at every start while this lasts"),
              1)
        << run.r.err;
    for (const char* file : {"pipeline_cache.db", "dawn_cache.db"})
      EXPECT_EQ(count_of(run.r.err, (data / file).string() + "' cannot be used (its disk has "), 1) << file << "\n"
                                                                                                    << run.r.err;
    EXPECT_LE(count_of(run.r.err, "Failed to"), 6) << "a line for each store:\n" << run.r.err;
  }
}

// Before the damaged file was set aside whole, most such damages ended the start after the
// first one inside the driver: a lookup sent by the damaged index to another key's row passed a
// checksum of the value alone, and the first start's writes into the damaged file spread the
// damage, so Dawn built pipelines from another pipeline's shaders.
TEST_F(DamagedCachesTest, InvertedBytesInEitherCacheNeverEndALaterStart) {
  constexpr uint32_t kSeeds = 8;
  constexpr int kStarts = 3;
  constexpr unsigned kAtOnce = 4;  // damaged folders started side by side
  struct Damage {
    std::string file;
    uint32_t seed;
    fs::path data;
    std::array<TitleStart, kStarts> starts;
  };
  std::vector<Damage> damages;
  for (const char* file : {"dawn_cache.db", "pipeline_cache.db"})
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      const std::string name = std::string("inverted-") + file + "-" + std::to_string(seed);
      damages.push_back({file, seed, filled_copy(name), {}});
      invert_bytes_past_first_page(damages.back().data / file, seed);
    }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < kAtOnce; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < damages.size();) {
        Damage& d = damages[i];
        for (int n = 0; n < kStarts; ++n)
          d.starts[n] = start(top_->path(), d.data.filename().string() + "-" + std::to_string(n + 1), d.data);
      }
    });
  for (std::thread& t : workers) t.join();

  int set_aside[2] = {0, 0};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.file + ", seed " + std::to_string(d.seed));
    for (int n = 0; n < kStarts; ++n) {
      SCOPED_TRACE("start " + std::to_string(n + 1));
      expect_same_pictures(d.starts[n]);
      if (count_of(d.starts[n].r.err, "set aside as")) {
        ++set_aside[d.file == "pipeline_cache.db"];
        EXPECT_TRUE(fs::exists(d.data / (d.file + ".set-aside"))) << "the damaged file is kept";
      }
    }
    EXPECT_GT(count(d.data / "dawn_cache.db", "SELECT COUNT(*) FROM cache"), 10) << "the cache works again";
    EXPECT_GT(count(d.data / "pipeline_cache.db", "SELECT COUNT(*) FROM pipeline_cache"), 3);
  }
  EXPECT_GT(set_aside[0], 0) << "no damage of dawn_cache.db was found";
  EXPECT_GT(set_aside[1], 0) << "no damage of pipeline_cache.db was found";
}

}  // namespace
