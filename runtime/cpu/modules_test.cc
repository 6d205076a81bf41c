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
  const zarn::exec::ChunkRange rel{start, size, kPages};
  for (const auto& c : cases) {
    EXPECT_EQ(zarn::exec::ranges_lookup(&rel, 1, c.pc), c.chunk) << std::hex << c.pc;
  }
  const zarn::exec::ChunkRange one_page{0x80003100, 0x2500, kPages};
  EXPECT_NE(zarn::exec::ranges_lookup(&one_page, 1, 0x80003100 + 0x2500 - 4), nullptr);
  EXPECT_EQ(zarn::exec::ranges_lookup(&one_page, 1, 0x80003100 + 0x2500), nullptr);
  EXPECT_EQ(zarn::exec::ranges_lookup(&one_page, 1, 0x80003100 - 4), nullptr);
}

uint32_t init_chunk(CpuContext*) { return 3; }
ChunkFn fixed_lookup(uint32_t pc) { return pc == 0x80003100 ? page2 : nullptr; }

TEST(ModuleLookup, RangesAnswerAsTheLookupWould) {
  // An executable's init text translated as one chunk (larger than a page, so that chunk is on
  // each of its pages) and its main text in pages; the larger range is listed first.
  const ChunkFn init_pages[] = {init_chunk, init_chunk};
  const zarn::exec::ChunkRange ranges[] = {{0x80008000, 0x8870, kPages}, {0x80003100, 0x4100, init_pages}};
  const zarn::exec::ModuleRecord dol{"dol", 0x80003100, nullptr, ranges, 2};
  const zarn::exec::ModuleRecord hand_built{"dol", 0x80003100, fixed_lookup};
  const struct { uint32_t pc; ChunkFn chunk; } cases[] = {
      {0x80003100, init_chunk}, {0x800071FC, init_chunk}, {0x80007200, nullptr}, {0x80008000, page0},
      {0x8000C000, page1},      {0x8001086C, page2},      {0x80010870, nullptr}, {0x80008002, nullptr},
      {0x800030FC, nullptr},    {0x00000000, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zarn::exec::module_lookup(&dol, c.pc), c.chunk) << std::hex << c.pc;
  }
  EXPECT_EQ(zarn::exec::module_lookup(&hand_built, 0x80003100), page2);
  EXPECT_EQ(zarn::exec::module_lookup(&hand_built, 0x80008000), nullptr);
}

}  // namespace
