#include "tools/quillet/jump_tables.h"

#include <gtest/gtest.h>

#include <map>

namespace quillet {
namespace {

constexpr uint32_t kText = 0x80003100, kData = 0x80010000, kNop = 0x60000000;

// Words assembled by powerpc-linux-gnu-as -mgekko.
const std::vector<uint32_t> kRelative = {
    0x2b890002,  // 00 cmplwi cr7,r9,2
    0x419d0020,  // 04 bgt cr7,.+0x20
    0x3d408001,  // 08 lis r10,0x8001
    0x5529103a,  // 0c slwi r9,r9,2
    0x394a0000,  // 10 addi r10,r10,0
    0x7d2a482e,  // 14 lwzx r9,r10,r9
    0x7d295214,  // 18 add r9,r9,r10
    0x7d2903a6,  // 1c mtctr r9
    0x4e800420,  // 20 bctr
    0x4e800020,  // 24 blr
};
const std::vector<uint32_t> kAbsolute = {
    0x28030003,  // 00 cmplwi r3,3
    0x40800020,  // 04 bge .+0x20
    0x3d608001,  // 08 lis r11,0x8001
    0x616b0010,  // 0c ori r11,r11,16
    0x5463103a,  // 10 slwi r3,r3,2
    kNop,        // 14
    0x7d8b182e,  // 18 lwzx r12,r11,r3
    0x7d8903a6,  // 1c mtctr r12
    0x4e800420,  // 20 bctr
    0x4e800020,  // 24 blr
};

std::vector<JumpTable> find(std::vector<uint32_t> code, const std::map<size_t, uint32_t>& changes) {
  for (auto [i, w] : changes) code[i] = w;
  const TextRange text{kText, code};
  // Offsets from the table for the relative form at 0x80010000, addresses at 0x80010010.
  const TextRange data{kData, {0x80003124u - kData, 0x80003100u - kData, 0x80003104u - kData, 0, 0x80003100, 0x80003124,
                  0x80003108}};
  GuestWords words;
  words.ranges = {&text, &data};
  return find_jump_tables(text, words);
}

TEST(JumpTables, TheFormsCompilersEmit) {
  auto rel = find(kRelative, {});
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].branch, kText + 0x20);
  EXPECT_EQ(rel[0].table, kData);
  EXPECT_EQ(rel[0].targets, (std::vector<uint32_t>{0x80003124, 0x80003100, 0x80003104})) << "bgt 2: three entries";
  auto abs = find(kAbsolute, {});
  ASSERT_EQ(abs.size(), 1u);
  EXPECT_EQ(abs[0].table, kData + 0x10);
  EXPECT_EQ(abs[0].targets, (std::vector<uint32_t>{0x80003100, 0x80003124, 0x80003108})) << "bge 3: three entries";
}

TEST(JumpTables, WhatIsNotKnownIsNotATable) {
  struct {
    const char* what;
    const std::vector<uint32_t>& code;
    std::map<size_t, uint32_t> changes;
  } misses[] = {
      {"no bound on the index", kRelative, {{1, kNop}}},
      {"the index changes after its bound", kRelative, {{2, 0x39290001}, {4, 0x3d408001}}},  // addi r9,r9,1
      {"the table lies outside the known words", kRelative, {{2, 0x3d408002}}},                // lis r10,0x8002
      {"a call between the shift and the load", kAbsolute, {{5, 0x48000011}}},                  // bl: r3 is volatile
      {"the bound compares another register", kAbsolute, {{0, 0x28040003}}},                    // cmplwi r4,3
  };
  for (auto& m : misses) EXPECT_TRUE(find(m.code, m.changes).empty()) << m.what;
}

}  // namespace
}  // namespace quillet
