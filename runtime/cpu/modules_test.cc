#include "runtime/cpu/modules.h"

#include <gtest/gtest.h>

namespace {

using zarn::exec::ChunkFn;

uint32_t page0(CpuContext*) { return 0; }
uint32_t page1(CpuContext*) { return 1; }
uint32_t page2(CpuContext*) { return 2; }
const ChunkFn kPages[] = {page0, page1, page2};

TEST(ModuleLookup, RangeEdgesAndPages) {
  // A REL text of 0x8870 bytes from 0x818400D4: three pages counted from the text start.
  const uint32_t start = 0x818400D4, size = 0x8870;
  const struct { uint32_t pc; ChunkFn chunk; } cases[] = {
      {0x818400D4, page0}, {0x818440D0, page0}, {0x818440D4, page1}, {0x818480D4, page2},
      {0x81848940, page2}, {0x81848944, nullptr}, {0x818400D0, nullptr}, {0x818400D6, nullptr},
      {0x00000000, nullptr}, {0xFFFFFFFC, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zarn::exec::paged_lookup(c.pc, start, size, kPages), c.chunk) << std::hex << c.pc;
  }
  EXPECT_TRUE(zarn::exec::in_range(0x80003100 + 0x2500 - 4, 0x80003100, 0x2500));
  EXPECT_FALSE(zarn::exec::in_range(0x80003100 + 0x2500, 0x80003100, 0x2500));
  EXPECT_FALSE(zarn::exec::in_range(0x80003100 - 4, 0x80003100, 0x2500));
}

}  // namespace
