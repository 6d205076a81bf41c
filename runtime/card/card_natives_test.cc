/*
 * Tests drive the CARD natives as a game would: guest arguments go in, and the result register,
 * guest RAM, the .gci files and the log are examined. The fixture joins an emulated machine to its
 * own card state and a temporary save folder, and calls natives by their table name. Most
 * scenarios start with ready(), which initialises and mounts, because the file natives need a
 * mounted channel. Asynchronous results appear only when a test runs the machine forward, which
 * lets the pending state be examined first.
 */
#include "runtime/card/card_natives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "portable/testing/temp_dir.h"
#include "runtime/card/save_files.h"
#include "runtime/log/log_capture.h"
#include "runtime/os/os_fixture.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::card {
namespace {

namespace fs = std::filesystem;

// All in guest RAM and far enough apart for what is stored there; kBuffer is offset 0x210000 from
// the RAM base, the form the memcmp below uses.
constexpr uint32_t kName = 0x80200000, kName2 = 0x80200040, kInfo = 0x80200100, kBuffer = 0x80210000;
constexpr uint32_t kWord = 0x80200200, kWord2 = 0x80200204, kStat = 0x80200300;
constexpr uint32_t kCallback = 0x80090600;

// Keeps card_state and the folder alive for as long as the machine points to them. Each test
// builds its own, so no mount, setting or file carries over.
struct Fixture : os::testing::OsFixture {
  CardState card_state;
  zarn::testing::TempDir folder{"card_natives"};
  std::vector<std::pair<int32_t, int32_t>> callbacks;
  std::vector<uint64_t> callback_ticks;

  Fixture() {
    ctx->subsystems.card = &card_state;
    // With the override set, mounts use the temporary folder and leave the real save folder alone.
    card_state.folder_override = folder.path() + "/";
    // The running game's identity: game code ZTTE and maker 01, which also appear in the .gci file
    // names.
    std::memcpy(ram().base(), "ZTTE01", 6);
    // Stands in for the game's callback: it records the two arguments, channel and result, and the
    // tick it ran at.
    guest[kCallback] = [this](CpuContext* mm) {
      callbacks.push_back({int32_t(mm->state.gpr[3]), int32_t(mm->state.gpr[4])});
      callback_ticks.push_back(mm->ticks);
    };
    run(thread(0, 16));
    // Register 1 is the guest's stack pointer and must point to free RAM.
    r.gpr[1] = 0x80380000;
    name_at(kName, "save");
  }
  // The loop runs one step past the last character to write the terminating zero.
  void name_at(uint32_t address, const std::string& s) {
    for (size_t i = 0; i <= s.size(); ++i) ram().write8(address + uint32_t(i), i < s.size() ? uint8_t(s[i]) : 0);
  }
  // Fails the test if the table has no native of that name, and returns register 3 as signed, so
  // errors compare equal to the negative constants.
  int32_t card(const char* name, std::initializer_list<uint32_t> args) {
    EXPECT_TRUE(call_in(card_natives(), name, args)) << name;
    return int32_t(r.gpr[3]);
  }
  void ready() {
    EXPECT_EQ(card("CARDInit", {}), 0);
    EXPECT_EQ(card("CARDMount", {0, 0, 0}), 0);
  }
};

// Mounting works before CARDInit, but CARDUnmount goes through checks(), which wants the
// initialisation first and so gives kFatal for a mounted card.
TEST(CardNatives, MountAndChannelResults) {
  Fixture f;
  EXPECT_EQ(f.card("CARDMount", {1, 0, 0}), kNoCard);
  EXPECT_EQ(f.card("CARDMount", {2, 0, 0}), kFatal);
  EXPECT_EQ(f.card("CARDMount", {0, 0, 0}), 0);
  EXPECT_EQ(f.card("CARDMount", {0, 0, 0}), 0);  // reloads
  EXPECT_EQ(f.card("CARDUnmount", {0}), kFatal);  // not initialised
  EXPECT_EQ(f.card("CARDProbe", {0}), 1);
  EXPECT_EQ(f.card("CARDProbeEx", {0, kWord, kWord2}), 0);
  EXPECT_EQ(f.ram().read32(kWord), 16u);
  EXPECT_EQ(f.ram().read32(kWord2), 8192u);
  read_card_setting(f.card_state, "absent");
  EXPECT_EQ(f.card("CARDMount", {0, 0, 0}), kNoCard);
  EXPECT_EQ(f.card("CARDProbe", {0}), 0);
}

TEST(CardNatives, CreateWriteReadDeleteScenario) {
  Fixture f;
  f.ready();
  f.name_at(kName2, std::string(33, 'n'));
  // The name is one byte over the limit of 32. Channel 5 is wrong as well, so the result shows
  // that the name is judged first.
  EXPECT_EQ(f.card("CARDCreate", {5, kName2, 8192, kInfo}), kNameTooLong);
  // 12000 is not a multiple of the 8192-byte block.
  EXPECT_EQ(f.card("CARDCreate", {0, kName, 12000, kInfo}), kFatal);
  ASSERT_EQ(f.card("CARDCreate", {0, kName, 2 * 8192, kInfo}), 0);
  EXPECT_EQ(f.card("CARDCreate", {0, kName, 8192, kInfo}), kExists);
  EXPECT_TRUE(fs::exists(f.folder / "01-ZTTE-save.gci"));

  for (uint32_t i = 0; i < 8192; ++i) f.ram().write8(kBuffer + i, uint8_t(i * 3));
  EXPECT_EQ(f.card("CARDWrite", {kInfo, kBuffer, 0, 0}), 0);  // length 0 writes one whole block
  EXPECT_EQ(f.card("CARDWrite", {kInfo, kBuffer, 100, 0}), kFatal);
  // Clears the target, so the comparison below can only succeed if the read really delivered the
  // data.
  std::memset(f.ram().base() + 0x220000, 0, 8192);
  EXPECT_EQ(f.card("CARDRead", {kInfo, 0x80220000, 8192, 0}), 0);
  EXPECT_EQ(std::memcmp(f.ram().base() + 0x220000, f.ram().base() + 0x210000, 8192), 0);
  // The offset equals the file's size of 2 * 8192, so the read would start just past the end.
  EXPECT_EQ(f.card("CARDRead", {kInfo, 0x80220000, 512, 16384}), kLimit);
  EXPECT_EQ(f.card("CARDRead", {kInfo, 0x80220000, 100, 0}), kFatal);
  // 0xFFFFFE00 is -512 as a signed length: a multiple of 512, so it is the sign that must refuse
  // it.
  EXPECT_EQ(f.card("CARDRead", {kInfo, 0x80220000, 0xFFFFFE00, 0}), kFatal);  // negative length

  // The saved file holds the data after its 64-byte header.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(save::read_whole_file(f.folder / "01-ZTTE-save.gci", save::kCardFileLimit, &bytes));
  ASSERT_EQ(bytes.size(), 64u + 2 * 8192);
  // The pattern is i * 3, so data byte 5 is 15.
  EXPECT_EQ(bytes[64 + 5], 15);

  uint32_t free_bytes = 0;
  EXPECT_EQ(f.card("CARDFreeBlocks", {0, kWord, kWord2}), 0);
  free_bytes = f.ram().read32(kWord);
  // A 16 Mbit card has 256 blocks, 5 of them for the system. The file takes 2 of the remaining
  // 251, which leaves 249.
  EXPECT_EQ(free_bytes, 249u * 8192);
  EXPECT_EQ(f.card("CARDOpen", {0, kName, kInfo}), 0);
  EXPECT_EQ(f.card("CARDClose", {kInfo}), 0);
  // The first word of the file info is its channel; -1 marks it closed.
  EXPECT_EQ(int32_t(f.ram().read32(kInfo)), -1);
  EXPECT_EQ(f.card("CARDDelete", {0, kName}), 0);
  EXPECT_EQ(f.card("CARDOpen", {0, kName, kInfo}), kNoFile);
  EXPECT_FALSE(fs::exists(f.folder / "01-ZTTE-save.gci"));
}

// A game's file name is guest data: traced, it shows escaped, so that a line feed in it cannot
// start a forged line of the log.
TEST(CardNatives, TracedFileNamesShowEscaped) {
  zarn::testing::LogCapture log;
  zarn::testing::TraceOn card(LogKind::card);
  Fixture f;
  f.ready();
  f.name_at(kName, "a\n[card] b\x1b");
  ASSERT_EQ(f.card("CARDCreate", {0, kName, 8192, kInfo}), 0);
  ASSERT_EQ(f.card("CARDOpen", {0, kName, kInfo}), 0);
  ASSERT_EQ(f.card("CARDDelete", {0, kName}), 0);
  // Each call must log the name once in its escaped form: the line feed as \x0a and the escape
  // character as \x1b.
  for (const char* call : {"CARDCreate(0, ", "CARDOpen(0, ", "CARDDelete(0, "}) {
    EXPECT_EQ(log.count(std::string(call) + "\"a\\x0a[card] b\\x1b\""), 1) << call << "\n" << log.text();
  }
  EXPECT_EQ(log.text().find('\x1b'), std::string::npos);
  EXPECT_EQ(log.count("\n[card] b"), 0) << log.text();
}

TEST(CardNatives, AsyncCallbacksArriveExactly4050TicksLater) {
  Fixture f;
  f.ready();
  ASSERT_EQ(f.card("CARDCreate", {0, kName, 8192, kInfo}), 0);
  // Refused before acceptance, so the error comes back directly. The single callback counted
  // further down shows that this call produced none.
  EXPECT_EQ(f.card("CARDCreateAsync", {0, kName, 8192, kInfo, kCallback}), kExists);
  // A buffer outside RAM: accepted (0), the callback gets -128.
  const uint64_t start = f.ctx->ticks;
  EXPECT_EQ(f.card("CARDReadAsync", {kInfo, 0x82000000, 512, 0, kCallback}), 0);
  EXPECT_EQ(f.card_state.pending[0].result, kFatal);
  // The pending read holds the channel. The refused check must leave the pending result alone,
  // which the next line verifies.
  EXPECT_EQ(f.card("CARDCheckAsync", {0, kCallback}), kBusy);
  EXPECT_EQ(f.card_state.pending[0].result, kFatal);
  // One tick short of the delay, nothing may have arrived yet.
  f.run_until(start + 4049);
  EXPECT_TRUE(f.callbacks.empty());
  f.run_until(start + 10000);
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0], std::make_pair(0, int32_t(kFatal)));
  EXPECT_EQ(f.callback_ticks[0], start + 4050);
  // A write through the asynchronous call changes the file before the native returns.
  f.ram().write8(kBuffer, 0x5A);
  EXPECT_EQ(f.card("CARDWriteAsync", {kInfo, kBuffer, 8192, 0, kCallback}), 0);
  // Read before the machine runs on: the data is already in the file while the callback is still
  // to come.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(save::read_whole_file(f.folder / "01-ZTTE-save.gci", save::kCardFileLimit, &bytes));
  EXPECT_EQ(bytes[64], 0x5A);
  f.run_until(f.ctx->ticks + 5000);
  ASSERT_EQ(f.callbacks.size(), 2u);
  EXPECT_EQ(f.callbacks[1], std::make_pair(0, 0));
}

TEST(CardNatives, OtherGamesFilesAndStatus) {
  Fixture f;
  f.ready();
  ASSERT_EQ(f.card("CARDCreate", {0, kName, 8192, kInfo}), 0);
  // The same file seen by another game: public status, no write, not found by name.
  std::memcpy(f.ram().base(), "OTHR99", 6);
  EXPECT_EQ(f.card("CARDGetStatus", {0, 0, kStat}), 0);
  EXPECT_EQ(f.ram().read32(kStat + 32), 8192u);
  EXPECT_EQ(f.card("CARDWrite", {kInfo, kBuffer, 8192, 0}), kNoPerm);
  EXPECT_EQ(f.card("CARDOpen", {0, kName, kInfo}), kNoFile);
  // Changing the status needs write permission, so the owner's identity has to be back first.
  std::memcpy(f.ram().base(), "ZTTE01", 6);

  f.ram().write32(kStat + 48, 0xFFFFFFFF);
  f.ram().write16(kStat + 54, 0xFFFF);
  f.ram().write32(kStat + 56, 0xFFFFFFFF);
  EXPECT_EQ(f.card("CARDSetStatus", {0, 0, kStat}), 0);
  EXPECT_EQ(f.ram().read8(kStat + 46), 0);
  EXPECT_EQ(f.ram().read16(kStat + 52), 0);
  // The speeds word went in as 0xFFFF, whose lowest two bits are 3; the entry must hold 1 there.
  EXPECT_EQ(be::load16(f.card_state.image.entries[0].dir.data() + 50) & 3, 1);
  // A directory has 127 entries, numbered 0 to 126, so 127 is the first number out of range.
  EXPECT_EQ(f.card("CARDGetStatus", {0, 127, kStat}), kFatal);
  f.ram().write32(kStat + 48, 600);
  EXPECT_EQ(f.card("CARDSetStatus", {0, 0, kStat}), kFatal);
}

// ZARN_CARD_MBIT at the first mount: a card size is taken; what is no number of the size's
// type, or no card size, keeps the size with the setting's line, never wrapped, cut or read as 0.
TEST(CardNatives, CardSizeSettingIsReadWhole) {
  struct Case {
    const char* value;
    uint32_t mbit;
    const char* line;  // in the log, or null for none
  };
  const Case cases[] = {
      {"4", 4, nullptr},
      {" 64 ", 64, nullptr},
      {"4294967300", 16, "setting ZARN_CARD_MBIT: \"4294967300\" is outside 0-4294967295: 16 used"},
      {"-4", 16, "setting ZARN_CARD_MBIT: \"-4\" is negative: 16 used"},
      {"8x", 16, "setting ZARN_CARD_MBIT: \"8x\" is not a number: 16 used"},
      {"0x8", 16, "setting ZARN_CARD_MBIT: \"0x8\" is not a number: 16 used"},
      {"010", 16, "setting ZARN_CARD_MBIT: \"010\" is not 4, 8, 16, 32, 64 or 128: 16 used"},
      {"0", 16, "setting ZARN_CARD_MBIT: \"0\" is not 4, 8, 16, 32, 64 or 128: 16 used"},
      {"", 16, nullptr},
  };
  // The setting is read once per card state, so each case needs a new fixture, and the guard must
  // set the variable before ready() mounts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zarn::testing::EnvGuard setting("ZARN_CARD_MBIT", c.value);
    zarn::testing::LogCapture log;
    Fixture f;
    f.ready();
    EXPECT_EQ(f.card("CARDProbeEx", {0, kWord, kWord2}), 0);
    EXPECT_EQ(f.ram().read32(kWord), c.mbit);
    // One Mbit is 131072 bytes, or 16 blocks of 8192, so 16 Mbit gives 256 blocks in total.
    EXPECT_EQ(f.card_state.image.total_blocks, c.mbit * 16);
    // Counting every line about the setting, then the exact one, also catches a second message for
    // the same value.
    EXPECT_EQ(log.count("setting ZARN_CARD_MBIT"), c.line ? 1 : 0) << log.text();
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1) << log.text();
    }
  }
}

TEST(CardNatives, TableMatchesTheRegistrationBridges) {
  // card_binding.cc has one bridge per row.
  EXPECT_EQ(card_natives().size(), 28u);
}

// A save is dated by the guest's clock, which the boot starts at the real-time clock: a file
// created at start-up of a run on 2024-01-01 says so, and a write 3 seconds of guest time later
// says 3 seconds more, whatever the emulated time since the process began.
TEST(CardNatives, FileTimesCountFromTheRealTimeClock) {
  Fixture f;
  // 24 years with 6 leap days are 8766 days of 86400 seconds.
  constexpr uint64_t kRtc = 757'382'400;  // 2024-01-01 00:00, in seconds since 2000
  // The time base, its last value and its offset from the tick count are set together; otherwise
  // running the machine could bring back the old clock.
  f.ctx->state.tb = f.ctx->tb_last = kRtc * kTicksPerSecond;
  f.ctx->tb_offset = f.ctx->state.tb - f.ctx->ticks;
  f.ready();
  ASSERT_EQ(f.card("CARDCreate", {0, kName, 8192, kInfo}), 0);
  const auto file_time = [&] {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(save::read_whole_file(f.folder / "01-ZTTE-save.gci", save::kCardFileLimit, &bytes));
    // The .gci header is the directory entry, with the time at offset 40. A file too short to hold
    // it gives 0, which fails the comparison without reading past the end.
    return bytes.size() >= 64 ? be::load32(bytes.data() + 40) : 0;
  };
  EXPECT_EQ(file_time(), kRtc);
  f.run_until(f.ctx->ticks + 3 * kTicksPerSecond);
  // A write updates the time, so the file and CARDGetStatus must both show the 3 seconds that
  // passed since its creation.
  ASSERT_EQ(f.card("CARDWrite", {kInfo, kBuffer, 8192, 0}), 0);
  EXPECT_EQ(file_time(), kRtc + 3);
  ASSERT_EQ(f.card("CARDGetStatus", {0, 0, kStat}), 0);
  EXPECT_EQ(f.ram().read32(kStat + 36), kRtc + 3);
}

// Bus-clock words 0 and 3 both divide to a frequency of 0 and must use the default; the last case
// shows that a second counts only when complete.
TEST(CardNatives, TimeNeverDividesByZero) {
  EXPECT_EQ(card_time(81'000'000, 0), 2u);
  EXPECT_EQ(card_time(81'000'000, 3), 2u);
  EXPECT_EQ(card_time(81'000'000, 162'000'000), 2u);
  EXPECT_EQ(card_time(80'999'999, 162'000'000), 1u);
}

}  // namespace
}  // namespace zarn::card
