/*
 * Tests the path from ELF bytes to DOL bytes and back, using ELF files built in memory. `program`
 * supplies a valid executable and `convert` runs it through parsing, slot assignment and writing.
 * One test checks the resulting layout, another adds a single defect at a time and expects a
 * matching message, and the last damages a finished DOL to exercise the parser's bounds checks.
 */
#include "tools/dol/dol.h"

#include <gtest/gtest.h>

#include "tools/dol/dol_from_elf.h"
#include "runtime/ppc/big_endian.h"
#include "tools/elf/elf_builder.h"

namespace zarn::dol {
namespace {

using elf::kShfAlloc;
using elf::kShfExec;
using elf::kShfWrite;
using elf::kShtNobits;
using elf::kShtProgbits;

// The step of 7 makes neighbouring bytes differ, and the pattern repeats only after 256 bytes, so
// shifted or missing data shows up in a comparison. Seed 1 gives 1, 8, 15 and so on.
std::vector<uint8_t> fill(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// A program laid out like the title: .init, .text, two data sections 8 bytes apart, BSS.
elf::Builder program() {
  elf::Builder b(elf::kTypeExec);
  // Padding takes .init from 0x80003124 to 0x80003140, exactly where .text begins, so touching
  // ranges are tested too.
  b.add_section(".init", kShtProgbits, kShfAlloc | kShfExec, 0x80003100, fill(0x24, 1));
  b.add_section(".text", kShtProgbits, kShfAlloc | kShfExec, 0x80003140, fill(0x100, 2));
  b.add_section(".rodata", kShtProgbits, kShfAlloc, 0x80003240, fill(0x18, 3));
  b.add_section(".data", kShtProgbits, kShfAlloc | kShfWrite, 0x80003260, fill(0x10, 4));
  // .sbss ends at 0x80003290 and .bss starts at 0x800032A0, so the BSS range has to span a gap.
  b.add_section(".sbss", kShtNobits, kShfAlloc | kShfWrite, 0x80003280, {}, 8, 0x10);
  b.add_section(".bss", kShtNobits, kShfAlloc | kShfWrite, 0x800032A0, {}, 8, 0x60);
  // Has no alloc flag, so it must not take up a slot.
  b.add_section(".comment", kShtProgbits, 0, 0, fill(5, 9));
  b.set_entry(0x80003100);
  return b;
}

bool convert(const std::vector<uint8_t>& elf_bytes, std::vector<uint8_t>* dol, std::string* error) {
  elf::File f;
  Image image;
  return elf::parse(elf_bytes, &f, error) && image_from_elf(f, &image, error) &&
         write_dol(image, dol, error);
}

TEST(Dol, RoundTripFromElf) {
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(convert(program().build(), &file, &error)) << error;
  Image back;
  ASSERT_TRUE(parse_dol(file, &back, &error)) << error;

  EXPECT_EQ(back.entry, 0x80003100u);
  EXPECT_EQ(back.text[0].address, 0x80003100u);
  ASSERT_EQ(back.text[0].bytes.size(), 0x40u);  // 0x24 padded to 32
  EXPECT_EQ(std::vector<uint8_t>(back.text[0].bytes.begin(), back.text[0].bytes.begin() + 0x24), fill(0x24, 1));
  EXPECT_EQ(back.text[0].bytes[0x24], 0);
  EXPECT_EQ(back.text[1].address, 0x80003140u);
  EXPECT_EQ(back.text[1].bytes, fill(0x100, 2));
  EXPECT_TRUE(back.text[2].bytes.empty());
  // .rodata and .data share one slot; the 8-byte gap is zeros.
  EXPECT_EQ(back.data[0].address, 0x80003240u);
  // 0x18 bytes of .rodata, 8 of gap and 0x10 of .data make 0x30, padded to 0x40.
  ASSERT_EQ(back.data[0].bytes.size(), 0x40u);
  EXPECT_EQ(back.data[0].bytes[0x17], fill(0x18, 3)[0x17]);
  EXPECT_EQ(back.data[0].bytes[0x18], 0);
  EXPECT_EQ(back.data[0].bytes[0x20], fill(0x10, 4)[0]);
  EXPECT_TRUE(back.data[1].bytes.empty());
  EXPECT_EQ(back.bss_address, 0x80003280u);
  // From 0x80003280 to the end of .bss at 0x80003300.
  EXPECT_EQ(back.bss_size, 0x80u);
  // Every section starts on a 32-byte boundary of the file, right after the header.
  for (int i = 0; i < kTextSlots + kDataSlots; ++i) {
    uint32_t offset = be::load32(&file[4 * i]);
    if (be::load32(&file[0x90 + 4 * i])) {
      EXPECT_EQ(offset % 32, 0u) << i;
    }
  }
  EXPECT_EQ(be::load32(&file[0]), kHeaderSize);

  std::vector<uint8_t> again;
  // The sizes read back are already multiples of 32, so writing again adds no padding and must
  // give identical bytes.
  ASSERT_TRUE(write_dol(back, &again, &error)) << error;
  EXPECT_EQ(again, file);
}

TEST(Dol, RefusesWhatTheLoaderCannotPlace) {
  // `message` is a fragment the error must contain, so a case cannot pass by being refused for a
  // different reason.
  struct Case {
    const char* what;
    void (*build)(elf::Builder&);
    const char* message;
  } cases[] = {
      {"non-empty .got", [](elf::Builder& b) { b.add_section(".got", kShtProgbits, kShfAlloc | kShfWrite, 0x80004000, fill(4, 0)); }, ".got"},
      {"relocations left", [](elf::Builder& b) { b.add_section(".rela.dyn", 4, kShfAlloc, 0x80004000, fill(12, 0)); }, ".rela.dyn"},
      {"overlapping sections", [](elf::Builder& b) { b.add_section(".data2", kShtProgbits, kShfAlloc, 0x80003150, fill(8, 0)); }, "overlaps"},
      {"overlap by padding", [](elf::Builder& b) { b.add_section(".text2", kShtProgbits, kShfAlloc | kShfExec, 0x80003244, fill(8, 0)); }, "padded"},
      {"below main memory", [](elf::Builder& b) { b.add_section(".low", kShtProgbits, kShfAlloc, 0x7FFFFF00, fill(8, 0)); }, "outside main memory"},
      {"above main memory", [](elf::Builder& b) { b.add_section(".high", kShtProgbits, kShfAlloc, 0x817FFFF0, fill(0x20, 0)); }, "outside main memory"},
      {"entry outside text", [](elf::Builder& b) { b.set_entry(0x80003240); }, "entry point"},
      {"section inside BSS", [](elf::Builder& b) { b.add_section(".late", kShtProgbits, kShfAlloc, 0x800032C0, fill(8, 0)); }, "inside the BSS"},
      {"too many text sections", [](elf::Builder& b) {
         // With .init and .text already present, six more make eight, one above the limit. They
         // are 0x100 apart so that they do not overlap.
         for (uint32_t i = 0; i < 6; ++i)
           b.add_section(".t" + std::to_string(i), kShtProgbits, kShfAlloc | kShfExec, 0x80010000 + i * 0x100, fill(8, 0));
       }, "more than 7"},
  };
  for (const Case& c : cases) {
    // A fresh program for each case keeps the changes from adding up.
    elf::Builder b = program();
    c.build(b);
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_FALSE(convert(b.build(), &file, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // Refused for its file type, before any section is looked at.
  elf::Builder relocatable(elf::kTypeRel);
  relocatable.add_section(".text", kShtProgbits, kShfAlloc | kShfExec, 0, fill(8, 0));
  std::vector<uint8_t> file;
  std::string error;
  EXPECT_FALSE(convert(relocatable.build(), &file, &error));
}

TEST(Dol, ParserRefusesBadOffsets) {
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(convert(program().build(), &file, &error)) << error;
  Image image;
  // One byte short of the 0x100-byte header.
  EXPECT_FALSE(parse_dol(std::span(file).first(0xFF), &image, &error));
  EXPECT_NE(error.find("too small"), std::string::npos);

  // A section reaching one byte past the end of the file is refused; exactly to the end is fine.
  std::vector<uint8_t> bad = file;
  // Index `kTextSlots` is data slot 0, the last one written for this program, so its end is also
  // the end of the file.
  const uint32_t last = be::load32(&bad[0x90 + 4 * kTextSlots]);
  const uint32_t last_offset = be::load32(&bad[4 * kTextSlots]);
  ASSERT_EQ(last_offset + last, bad.size());
  EXPECT_TRUE(parse_dol(bad, &image, &error)) << error;
  be::store32(&bad[0x90 + 4 * kTextSlots], last + 1);
  EXPECT_FALSE(parse_dol(bad, &image, &error));
  EXPECT_NE(error.find("data section 0"), std::string::npos);
  // Starts again from the good file so that the header offset is the only defect.
  bad = file;
  be::store32(&bad[0], 0x10);  // inside the header
  EXPECT_FALSE(parse_dol(bad, &image, &error));
}

}  // namespace
}  // namespace zarn::dol
