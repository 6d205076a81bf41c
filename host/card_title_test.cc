// The memory card through the real program: the test title's saves carry the date of the run
// (the guest clock starts at the real-time clock), and a save file that one run cannot load
// stays in the save folder, under its own name and unchanged, for a later run that loads it.
// Each run is the build's test title in a clean environment with a temporary user folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::be32;
using zarn::testing::bytes_of;
using zarn::testing::Outcome;
using zarn::testing::quote;

using zarn::testing::kTitleRunLimitSeconds;
using zarn::testing::kTitleSaveBeside;
constexpr const char* kSave = zarn::testing::kTitleSave;
constexpr const char* kGameFile = zarn::testing::kTitleGameFile;
constexpr uint32_t kBlock = 8192;
constexpr uint32_t kFixedRtc = zarn::testing::kCleanRunRtc;

void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  zarn::portable::store_be32(b->data() + at, v);
}

// A .gci file of the title (game ZTTE, maker 01) named `name`, `blocks` blocks long, dated
// `time`, whose first block holds the title's save of run `run` (magic, run, pattern).
std::vector<uint8_t> title_file(const std::string& name, uint16_t blocks, uint32_t time, uint32_t run) {
  std::vector<uint8_t> gci(64 + size_t{blocks} * kBlock, 0);
  std::fill(gci.begin(), gci.begin() + 64, 0xFF);
  std::copy_n("ZTTE01", 6, gci.begin());
  gci[7] = 0;
  std::fill(gci.begin() + 8, gci.begin() + 40, 0);
  std::copy(name.begin(), name.end(), gci.begin() + 8);
  put32(&gci, 40, time);
  gci[48] = gci[49] = 0;
  gci[50] = 0, gci[51] = 1;
  gci[52] = 0x04, gci[53] = 0;
  gci[54] = 0, gci[55] = 5;
  zarn::portable::store_be16(&gci[56], blocks);
  std::copy_n("ZTTS", 4, gci.begin() + 64);
  put32(&gci, 68, run);
  for (uint32_t i = 8; i < kBlock; ++i) gci[64 + i] = uint8_t(i * 7 + 1);
  return gci;
}

class CardTitle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zarn::testing::env("TAMBLIN").empty() || zarn::testing::env("TITLE_DISC").empty())
      GTEST_FAIL() << "run the test through ctest (its environment names the build)";
    fs::create_directories(saves());
  }
  fs::path saves() const { return fs::path(user.path()) / "saves"; }
  // The title on the cycle clock with the user folder of this test and the given variables.
  Outcome run(const std::string& vars = "") const {
    return zarn::testing::run_clean("ZARN_USER_DIR=" + quote(user.path()) + " " + vars,
                                    zarn::testing::title_on_cycle_clock(kTitleRunLimitSeconds,
                                                                        "--max-blocks 200000000"),
                                    scratch.path());
  }
  zarn::testing::TempFolder user, scratch;
};

// The console's clock counts the local date and time in seconds since 2000-01-01: in a zone
// 5 hours east of UTC, 5 hours more than UTC's count.
constexpr char kZone[] = "TZ=ZZZ-5";
constexpr uint32_t kZoneSeconds = 5 * 3600;
uint32_t console_clock_now() { return uint32_t(std::time(nullptr) - 946684800 + kZoneSeconds); }

TEST_F(CardTitle, SavesAreDatedByTheRealTimeClock) {
  // A fixed clock: each file the run writes is dated at it plus the guest time the run took.
  Outcome r = run();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* file : {kSave, kGameFile}) {
    const std::vector<uint8_t> gci = bytes_of(saves() / file);
    ASSERT_GE(gci.size(), 64u + kBlock) << file;
    EXPECT_GE(be32(gci, 40), kFixedRtc) << file;
    EXPECT_LT(be32(gci, 40), kFixedRtc + 60) << file;
  }
  // The host's clock (ZARN_RTC empty): within a minute of the local date now.
  fs::remove_all(saves());
  const uint32_t before = console_clock_now();
  r = run(std::string("ZARN_RTC= ") + kZone);
  const uint32_t after = console_clock_now();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* file : {kSave, kGameFile}) {
    const std::vector<uint8_t> gci = bytes_of(saves() / file);
    ASSERT_GE(gci.size(), 64u + kBlock) << file;
    EXPECT_GE(be32(gci, 40), before) << file;
    EXPECT_LE(be32(gci, 40), after + 60) << file;
  }
}

// Run 1 on a 4 Mbit card (59 blocks) cannot load a 100-block file of the game nor a 60-block
// copy of its save that bears the save's own name; it creates its save beside them. Run 2 on
// the default card loads the 100-block file and, of the two copies of the save, the newer: run
// 1's. Neither file that run 1 could not load was renamed, replaced or changed.
TEST_F(CardTitle, AFileThatOneRunCannotLoadIsThereForTheNextWhichLoadsIt) {
  const std::vector<uint8_t> big = title_file("ztte_big", 100, kFixedRtc - 86400, 5);
  const std::vector<uint8_t> old_save = title_file("ztte_save", 60, kFixedRtc - 86400, 7);
  zarn::testing::write_file((saves() / "00-big.gci").string(), big);
  zarn::testing::write_file((saves() / kSave).string(), old_save);

  const Outcome first = run("ZARN_CARD_MBIT=4");
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_NE(first.err.find("card: 00-big.gci not loaded (59-block card full)"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(std::string("card: ") + kSave + " not loaded (59-block card full)"), std::string::npos)
      << first.err;
  EXPECT_NE(first.out.find("card: no save yet\n"), std::string::npos) << first.out;
  EXPECT_EQ(bytes_of(saves() / "00-big.gci"), big);
  EXPECT_EQ(bytes_of(saves() / kSave), old_save) << "the save a run could not load was replaced";
  const std::vector<uint8_t> new_save = bytes_of(saves() / kTitleSaveBeside);
  ASSERT_EQ(new_save.size(), 64u + kBlock);
  EXPECT_EQ(be32(new_save, 68), 1u) << "run";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(saves())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"00-big.gci", kGameFile, kSave, kTitleSaveBeside}));

  const Outcome second = run();
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(second.err.find("not loaded"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find(std::string("card: ") + kSave + " ignored (same card file as 01-ZTTE-ztte_save~1.gci)"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find(": 3 files loaded, 149 free blocks out of 251, 124 free entries"), std::string::npos)
      << second.err;
  EXPECT_NE(second.out.find("card: loaded the save of run 1\n"), std::string::npos) << second.out;
  EXPECT_EQ(bytes_of(saves() / "00-big.gci"), big);
  EXPECT_EQ(bytes_of(saves() / kSave), old_save);
  EXPECT_EQ(be32(bytes_of(saves() / kTitleSaveBeside), 68), 2u) << "run";
}

}  // namespace
