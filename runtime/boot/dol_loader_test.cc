/*
 * Runs both loading steps against a plain buffer standing in for guest RAM, with DOLs built in
 * memory and disc folders written to a temporary directory. The buffer starts with a fill pattern,
 * so a test can tell a word that was written from one that was left alone. The DOL tests cover
 * placement, bounds and messages. The disc tests set the DOL's result by hand and check the low
 * memory words, the registers and the placing of the tables.
 */
#include "runtime/boot/dol_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "portable/byte_order.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::make_dol;

// This is larger than the console's 24 MiB, so the tests can tell the size of the view from the
// size reported to the game.
constexpr uint32_t kRamSize = 0x01900000;  // 25 MiB

// Every byte starts as 0xAB, so a word nobody wrote reads 0xABABABAB.
struct Ram {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRamSize, 0xAB);
  GuestRam view() { return GuestRam(bytes.data(), uint32_t(bytes.size())); }
  // Clearing the top bit turns a cached address into an index: 0x80003100 becomes 0x3100. The
  // index is not checked, so the address must lie inside the buffer.
  uint32_t word(uint32_t address) const { return zarn::portable::load_be32(bytes.data() + (address & 0x7FFFFFFF)); }
};

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { zarn::portable::store_be32(&b[at], v); }

TEST(DolLoader, LoadsSectionsAndBssWithDataWinning) {
  Ram ram;
  std::vector<uint8_t> text(0x40, 0x60), data(0x20, 0x77);
  // The data section covers 0x80005010 to 0x80005030, inside a BSS that runs from 0x80005000 to
  // 0x80005100. This shows the order of clearing and copying, and `end` has to come from the BSS.
  auto dol = make_dol({{0x80003100, text}, {0x80004000, {1, 2, 3, 4}}}, {{0x80005010, data}}, 0x80005000, 0x100,
                      0x80003100);
  DolLoadInfo info;
  ASSERT_TRUE(zarn_boot_load_dol(ram.view(), dol.data(), dol.size(), &info));
  EXPECT_EQ(info.entry, 0x80003100u);
  EXPECT_EQ(info.lowest, 0x80003100u);
  EXPECT_EQ(info.end, 0x80005100u);
  EXPECT_EQ(info.text_address[0], 0x80003100u);
  EXPECT_EQ(info.text_size[0], 0x40u);
  EXPECT_EQ(info.text_address[1], 0x80004000u);
  // An unused text slot keeps its zeroes.
  EXPECT_EQ(info.text_size[2], 0u);
  EXPECT_EQ(ram.word(0x80003100), 0x60606060u);
  EXPECT_EQ(ram.word(0x80005000), 0u);           // BSS zeroed
  EXPECT_EQ(ram.word(0x80005010), 0x77777777u);  // initialised data over the BSS survives
  EXPECT_EQ(ram.word(0x800050F0), 0u);
  // The first word after the BSS still holds the fill, so clearing stopped at the right byte.
  EXPECT_EQ(ram.word(0x80005100), 0xABABABABu);
}

TEST(DolLoader, RefusesRangesOutsideFileOrRam) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string message;
  };
  // Each edit breaks one thing in a DOL that is otherwise good. The wrapping offset would end at
  // 0x30 in 32 bits, and the wrapping BSS at 0x80FFFF00. The section past RAM starts at 0x818FFFC1
  // and ends at 0x81900001, one byte too far.
  Case cases[] = {
      {"section one byte past the file", [](auto& d) { set32(d, 0x90, uint32_t(d.size()) - 0x100 + 1); },
       "zarn: DOL section 0 outside the file\n"},
      {"offset + size wraps", [](auto& d) { set32(d, 0x00, 0xFFFFFFF0); }, "zarn: DOL section 0 outside the file\n"},
      {"section below RAM", [](auto& d) { set32(d, 0x48, 0x00003100); },
       "zarn: DOL section 0 outside RAM (00003100 + 40)\n"},
      {"section past RAM end", [](auto& d) { set32(d, 0x48, 0x80000000 + kRamSize - 0x3F); },
       "zarn: DOL section 0 outside RAM (818FFFC1 + 40)\n"},
      {"BSS wrapping", [](auto& d) { set32(d, 0xD8, 0x81000000), set32(d, 0xDC, 0xFFFFFF00); },
       "zarn: DOL BSS outside RAM (81000000 + FFFFFF00)\n"},
      {"file too small", [](auto& d) { d.resize(0xFF); }, "zarn: DOL too small (255 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ram ram;
    auto dol = make_dol({{0x80003100, std::vector<uint8_t>(0x40, 0x60)}}, {}, 0, 0, 0x80003100);
    c.edit(dol);
    DolLoadInfo info;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zarn_boot_load_dol(ram.view(), dol.data(), dol.size(), &info));
    // The whole output is compared, so a second line on stderr would fail the case too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // The section that ends exactly at the end of the file and of RAM loads.
  Ram ram;
  // The start is 0x818FFFC0, and 0x40 bytes later comes 0x81900000, the first address past the
  // buffer.
  auto dol = make_dol({{0x80000000 + kRamSize - 0x40, std::vector<uint8_t>(0x40, 0x60)}}, {}, 0, 0, 0);
  DolLoadInfo info;
  EXPECT_TRUE(zarn_boot_load_dol(ram.view(), dol.data(), dol.size(), &info));
}

// Each test gets a new folder, RAM and info. The folder has no system files until `write_sys` is
// called, which the missing header test relies on.
class DiscFiles : public testing::Test {
 protected:
  zarn::testing::TempDir tmp_;
  std::string disc_ = tmp_.path() + "/disc";
  Ram ram_;
  DolLoadInfo info_;
  BootCpuState cpu_;
  // `fst_bytes` is the real length of fst.bin and is independent of the two sizes written to the
  // header, so a test can make them disagree. The bytes 0x5A and 0x11 mark what came from bi2.bin
  // and from fst.bin.
  void write_sys(uint32_t fst_size, uint32_t fst_max, size_t fst_bytes, uint32_t country) {
    zarn::testing::write_file(disc_ + "/sys/boot.bin", zarn::testing::make_disc_header("ZTST01", true, fst_size, fst_max));
    std::vector<uint8_t> bi2(0x2000, 0x5A);
    set32(bi2, 0x18, country);
    zarn::testing::write_file(disc_ + "/sys/bi2.bin", bi2);
    zarn::testing::write_file(disc_ + "/sys/fst.bin", std::vector<uint8_t>(fst_bytes, 0x11));
    // These two fields replace a loaded DOL: they are what the disc step reads from the info.
    info_.entry = 0x80003100;
    info_.end = 0x80100000;
  }
};

TEST_F(DiscFiles, LowMemoryRegistersAndFst) {
  // The maximum size, 0x41, is larger than the table size, 0x30, so the expected address and size
  // word show that the larger one counts.
  write_sys(0x30, 0x41, 0x30, 2);
  ASSERT_TRUE(zarn_boot_load_disc_files(ram_.view(), disc_.c_str(), info_, 1000, &cpu_));
  EXPECT_EQ(std::memcmp(ram_.bytes.data(), "ZTST01", 6), 0);
  EXPECT_EQ(ram_.word(0x80000020), 0x0D15EA5Eu);
  EXPECT_EQ(ram_.word(0x80000028), 0x01800000u);
  EXPECT_EQ(ram_.word(0x800000CC), 1u);  // PAL
  EXPECT_EQ(ram_.word(0x80000300), 0x4C000064u);
  EXPECT_EQ(ram_.word(0x80000C00), 0x4C000064u);
  // The FST goes just below the first REL slot, rounded down to 32 bytes.
  uint32_t fst = (0x81800000u - 0x41) & ~31u;
  EXPECT_EQ(fst, 0x817FFFA0u);
  EXPECT_EQ(ram_.word(0x80000038), fst);
  EXPECT_EQ(ram_.word(0x8000003C), 0x41u);
  EXPECT_EQ(ram_.word(0x80000034), fst);
  EXPECT_EQ(ram_.word(fst), 0x11111111u);
  EXPECT_EQ(ram_.word(0x800000F4), fst - 0x2000);
  EXPECT_EQ(ram_.word(fst - 0x2000), 0x5A5A5A5Au);
  EXPECT_EQ(ram_.word(0x80000030), 0u);
  EXPECT_EQ(ram_.word(0x800000EC), 0x81800000u);
  EXPECT_EQ(cpu_.pc, 0x80003100u);
  EXPECT_EQ(cpu_.r1, 0x816FFFF0u);
  EXPECT_EQ(cpu_.msr, 0x2032u);
  EXPECT_EQ(cpu_.time_base, 1000ull * 40500000ull);
  // This is the low half of the tick count; the high half is in the word before it.
  EXPECT_EQ(ram_.word(0x800030DC), uint32_t(40500000000ull));
  EXPECT_EQ(cpu_.sprs[0].number, uint32_t(kSprHid0));
}

// Whatever is wrong with the table, the call succeeds, the table's address word keeps the fill and
// the other low memory words are written. The size of 0xC00000 is the limit itself, which is
// already too large. The last table obeys the size rule, but its start at 0x817FF000 lies below
// the DOL's end.
TEST_F(DiscFiles, FstThatCannotBePlacedLeavesTheStartGoing) {
  struct Case {
    const char* name;
    uint32_t size, max;
    size_t bytes;
    uint32_t dol_end;
    const char* message;
  } cases[] = {
      {"max size too large", 0x30, 0xC00000, 0x30, 0x80100000, "FST missing or inconsistent"},
      {"file larger than the header", 0x20, 0x20, 0x30, 0x80100000, "FST missing or inconsistent"},
      {"empty file", 0x20, 0x20, 0, 0x80100000, "FST missing or inconsistent"},
      {"over the DOL", 0x1000, 0x1000, 0x30, 0x81800000, "would overlap the DOL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new buffer for each case keeps words written by an earlier one from hiding a missing or
    // unwanted write.
    Ram ram;
    write_sys(c.size, c.max, c.bytes, 0);
    info_.end = c.dol_end;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(zarn_boot_load_disc_files(ram.view(), disc_.c_str(), info_, 0, &cpu_));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    EXPECT_EQ(ram.word(0x80000038), 0xABABABABu);
    EXPECT_EQ(ram.word(0x800000CC), 0u);
    EXPECT_EQ(ram.word(0x80000030), 0u);
  }
}

// Each system file is read up to what its use takes and no further; a longer file is said
// once, and only its first bytes reach the game. A file table longer than the disc header
// gives it is not placed, as any table that breaks the header's size rule.
TEST_F(DiscFiles, FilesPastTheirBoundAreUsedUpToItAndSaidOnce) {
  write_sys(0x30, 0x30, 0x30, 2);
  std::vector<uint8_t> boot = zarn::testing::make_disc_header("ZTST01", true, 0x30, 0x30);
  // One byte more than a header makes 1089 bytes, the length expected in the message.
  boot.push_back(0xEE);
  zarn::testing::write_file(disc_ + "/sys/boot.bin", boot);
  std::vector<uint8_t> bi2(0x2000, 0x5A);
  set32(bi2, 0x18, 2);
  bi2.push_back(0xEE);
  zarn::testing::write_file(disc_ + "/sys/bi2.bin", bi2);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zarn_boot_load_disc_files(ram_.view(), disc_.c_str(), info_, 0, &cpu_));
  // Exact equality also proves that a table of just the header's size draws no message.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarn: " + disc_ + "/sys/boot.bin is 1089 bytes: only its first 1088 bytes are used\n"
            "zarn: " + disc_ + "/sys/bi2.bin is 8193 bytes: only its first 8192 bytes are used\n");
  const uint32_t fst = (0x81800000u - 0x30) & ~31u;
  EXPECT_EQ(ram_.word(0x800000CC), 1u);
  EXPECT_EQ(ram_.word(0x80000038), fst);
  EXPECT_EQ(ram_.word(0x800000F4), fst - 0x2000);
  EXPECT_EQ(ram_.word(fst - 4), 0x5A5A5A5Au);  // bi2.bin's last used bytes, its extra byte left out

  Ram ram;
  // 0x31 bytes against a header size of 0x30 is one too many. The other two files are still too
  // long and print their own lines again, so the output is searched instead of compared whole.
  zarn::testing::write_file(disc_ + "/sys/fst.bin", std::vector<uint8_t>(0x31, 0x11));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zarn_boot_load_disc_files(ram.view(), disc_.c_str(), info_, 0, &cpu_));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zarn: FST missing or inconsistent (" + disc_ + "/sys/fst.bin): 49 bytes, longer than the 48 "
                     "bytes the disc header gives the file table: the disc reader will not find any file\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ram.word(0x80000038), 0xABABABABu);
}

TEST_F(DiscFiles, MissingHeaderWritesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_boot_load_disc_files(ram_.view(), disc_.c_str(), info_, 0, &cpu_));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("zarn: unreadable disc header"), std::string::npos);
  // The magic word still holds the fill: the refusal came before the first write.
  EXPECT_EQ(ram_.word(0x80000020), 0xABABABABu);
}

}  // namespace
