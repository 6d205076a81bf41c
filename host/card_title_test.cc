// The memory card through the real program: the test title's saves carry the date of the run
// (the guest clock starts at the real-time clock).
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
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::bytes_of;
using zarn::testing::Outcome;
using zarn::testing::quote;

constexpr char kSave[] = "01-ZTTE-ztte_save.gci", kGameFile[] = "01-ZTTE-ztte_game.gci";
constexpr uint32_t kBlock = 8192;
// The fixed clock of a clean run (run_clean): 2020-01-01 00:00, in seconds since 2000.
constexpr uint32_t kFixedRtc = 631152000;
// Far above a run of the title, even under a sanitizer on a loaded machine.
constexpr int kRunLimitSeconds = 300;

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (24 - 8 * i));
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
  gci[56] = uint8_t(blocks >> 8), gci[57] = uint8_t(blocks);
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
                                    "timeout " + std::to_string(kRunLimitSeconds) + " " +
                                        quote(zarn::testing::env("TAMBLIN")) + " --disc " +
                                        quote(zarn::testing::env("TITLE_DISC")) +
                                        " --clock cycles --max-blocks 200000000",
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

}  // namespace
