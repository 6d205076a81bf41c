/*
 * Builds small ELF files in memory and checks that the reader gives back what went in, refuses
 * broken fields with a message, and copes with pseudo-random damage. sample() supplies the good
 * file, and the damage is applied to copies of its bytes. Reading takes two steps, parse() and
 * then relocations() on a section it found, so a relocation that points too far is expected to
 * pass the first step and fail the second.
 */
#include "tools/elf/elf32.h"

#include <gtest/gtest.h>

#include "runtime/ppc/big_endian.h"
#include "tools/elf/elf_builder.h"

namespace zarn::elf {
namespace {

// Indices follow the order of the add calls: .text is section 1, f is symbol 1 and OSReport symbol
// 2. The tests depend on that order.
std::vector<uint8_t> sample() {
  Builder b(kTypeRel);
  uint32_t text = b.add_section(".text", kShtProgbits, kShfAlloc | kShfExec, 0,
                                {0x48, 0, 0, 1, 0x4E, 0x80, 0, 0x20});
  b.add_section(".bss", kShtNobits, kShfAlloc | kShfWrite, 0, {}, 8, 64);
  uint32_t f = b.add_symbol("f", 0, uint16_t(text));
  uint32_t ext = b.add_symbol("OSReport", 0, kShnUndef, 0x10);
  b.add_rela(text, 0, 10, ext, 0);
  b.add_rela(text, 4, 1, f, 8);
  return b.build();
}

TEST(Elf32, ParsesSectionsSymbolsAndRelocations) {
  File f;
  std::string error;
  ASSERT_TRUE(parse(sample(), &f, &error)) << error;
  EXPECT_EQ(f.type, kTypeRel);
  const Section* text = f.find(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size, 8u);
  EXPECT_EQ(f.contents(*text)[0], 0x48);
  const Section* bss = f.find(".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(bss->size, 64u);
  EXPECT_TRUE(f.contents(*bss).empty());
  // Two symbols were added and the null symbol comes first, so a relocation's symbol number
  // indexes this list directly.
  ASSERT_EQ(f.symbols.size(), 3u);
  EXPECT_EQ(f.symbols[2].name, "OSReport");
  EXPECT_EQ(f.symbols[2].shndx, kShnUndef);

  const Section* rela = f.find(".rela.text");
  ASSERT_NE(rela, nullptr);
  std::vector<Rela> relas;
  ASSERT_TRUE(relocations(f, *rela, &relas, &error)) << error;
  ASSERT_EQ(relas.size(), 2u);
  EXPECT_EQ(relas[0].type, 10u);
  EXPECT_EQ(relas[0].symbol, 2u);
  EXPECT_EQ(relas[1].addend, 8);
}

// Each mutation breaks one field the reader must check before use.
TEST(Elf32, RefusesMalformedFiles) {
  const std::vector<uint8_t> good = sample();
  // Byte 32 of the file header holds the offset of the section headers. Each takes 40 bytes and
  // the first is null, so the mutations find the header of .text at s + 40, its size 20 bytes
  // further on.
  const uint32_t shoff = be::load32(good.data() + 32);
  struct Case {
    const char* what;
    void (*mutate)(std::vector<uint8_t>&, uint32_t shoff);
  } cases[] = {
      {"truncated header", [](std::vector<uint8_t>& b, uint32_t) { b.resize(40); }},
      {"bad magic", [](std::vector<uint8_t>& b, uint32_t) { b[1] = 'X'; }},
      {"little-endian", [](std::vector<uint8_t>& b, uint32_t) { b[5] = 1; }},
      {"other machine", [](std::vector<uint8_t>& b, uint32_t) { b[19] = 3; }},
      {"section headers cut off", [](std::vector<uint8_t>& b, uint32_t s) { b.resize(s + 50); }},
      {"section outside the file",
       [](std::vector<uint8_t>& b, uint32_t s) { be::store32(&b[s + 40 + 20], 0x7FFFFFFF); }},
      {"name table index", [](std::vector<uint8_t>& b, uint32_t) { be::store16(&b[50], 200); }},
      {"section name outside its table",
       [](std::vector<uint8_t>& b, uint32_t s) { be::store32(&b[s + 40], 0xFFFF); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that a refusal comes from its own mutation alone.
    std::vector<uint8_t> bytes = good;
    c.mutate(bytes, shoff);
    File f;
    std::string error;
    EXPECT_FALSE(parse(bytes, &f, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(Elf32, RefusesRelocationOutsideItsSection) {
  Builder b(kTypeRel);
  uint32_t text = b.add_section(".text", kShtProgbits, kShfAlloc | kShfExec, 0, {0, 0, 0, 0});
  uint32_t f = b.add_symbol("f", 0, uint16_t(text));
  // Offset 3 is itself inside the four-byte section, so the refusal has to take account of how
  // many bytes the patch covers.
  b.add_rela(text, 3, 1, f, 0);
  File file;
  std::string error;
  ASSERT_TRUE(parse(b.build(), &file, &error)) << error;
  std::vector<Rela> relas;
  EXPECT_FALSE(relocations(file, *file.find(".rela.text"), &relas, &error));
  EXPECT_NE(error.find("outside"), std::string::npos);
}

// Damaged files (deterministic byte changes and cuts) are refused or read, never overrun.
TEST(Elf32, SurvivesDamagedFiles) {
  const std::vector<uint8_t> good = sample();
  uint32_t state = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    // One to four bytes change per round, at positions and with values drawn from the same state;
    // the fixed seed makes a failure repeatable.
    for (int k = 0; k < 1 + round % 4; ++k) {
      state = state * 1664525u + 1013904223u;
      bytes[(state >> 8) % bytes.size()] = uint8_t(state >> 24);
    }
    // The cut comes after the byte changes because it can leave nothing, and the modulo above
    // needs a size other than zero.
    if (round % 7 == 0) bytes.resize((state >> 4) % bytes.size());
    File f;
    std::string error;
    if (!parse(bytes, &f, &error)) continue;
    for (const Section& s : f.sections) {
      if (s.type != kShtRela) continue;
      std::vector<Rela> relas;
      // The result is ignored: either answer will do, as long as the call returns without reading
      // out of bounds.
      relocations(f, s, &relas, &error);
    }
  }
}

}  // namespace
}  // namespace zarn::elf
