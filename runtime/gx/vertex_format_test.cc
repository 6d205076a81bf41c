// Vertex descriptor, attribute format and array natives: the state fields they set, the words
// the next flush writes, the getters' guest records, and the arguments they refuse.
#include <gtest/gtest.h>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::bytes_of;
using testing::GxMachine;

// Lists for the natives to read go at kList and records they write go at kOut. The 64 KB between
// them keeps the longest list here, 70 entries of 8 bytes, clear of the output.
constexpr uint32_t kList = 0x80200000, kOut = 0x80210000;

// Reads one descriptor back through the getter, which stores its type as a word at kOut, so each
// call overwrites what kOut held before.
uint32_t desc(GxMachine& m, uint32_t attr) {
  m.call("GXGetVtxDesc", {attr, kOut});
  return m.ram().read32(kOut);
}

TEST(VertexDescriptor, FieldsOfEachAttribute) {
  struct Case {
    uint32_t attr, type, vcd_low, vcd_high;
  };
  // Attributes 0-8 take one bit each at their own number. From 9 on each takes two bits: 9-12 at
  // bits 9, 11, 13 and 15 of the low word, 13-20 at bit 2 * (attr - 13) of the high word, so 20
  // lands at bit 14. Attribute 25 shares bits 11-12 with 10, and 21 and 24 have no field at all.
  const Case cases[] = {
      {0, 1, 0x001, 0},      {8, 1, 0x100, 0},       {9, 3, 3 << 9, 0},  {11, 2, 2 << 13, 0},
      {12, 1, 1 << 15, 0},   {13, 3, 0, 3},          {20, 2, 0, 2 << 14}, {10, 2, 2 << 11, 0},
      {25, 3, 3 << 11, 0},   {21, 1, 0, 0},           {24, 3, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case lets the whole words be compared, so a stray bit in another
    // attribute's field fails too.
    GxMachine m;
    m.call("GXSetVtxDesc", {c.attr, c.type});
    EXPECT_EQ(m.g.state.vcd_low, c.vcd_low) << c.attr;
    EXPECT_EQ(m.g.state.vcd_high, c.vcd_high) << c.attr;
    // The dirty bit is expected even for 21 and 24, which leave both words at 0.
    EXPECT_EQ(m.g.state.dirty, uint32_t(kDirtyVcd));
    EXPECT_EQ(desc(m, c.attr), c.attr >= 21 && c.attr <= 24 ? 0 : c.type) << c.attr;
    EXPECT_TRUE(m.written().empty()) << "descriptors are written by the next draw";
  }
}

TEST(VertexDescriptor, TheNormalFieldFollowsWhicheverNormalIsPresent) {
  GxMachine m;
  NativeGxState& s = m.g.state;
  // Attributes 10 and 25 share one two-bit field, so setting 25 after 10 must switch the plain
  // normal off: 10 then reads back as 0 while 25 reads 1.
  m.call("GXSetVtxDesc", {10, 1});
  m.call("GXSetVtxDesc", {25, 1});
  EXPECT_EQ(s.has_normals, 0);
  EXPECT_EQ(s.has_binormals, 1);
  EXPECT_EQ(field(s.vcd_low, 11, 2), 1u);
  EXPECT_EQ(desc(m, 10), 0u);
  EXPECT_EQ(desc(m, 25), 1u);

  m.call("GXSetVtxDesc", {25, 2});
  m.call("GXSetVtxDesc", {10, 0});
  EXPECT_EQ(s.has_binormals, 1) << "clearing the plain normal keeps the binormals";
  EXPECT_EQ(field(s.vcd_low, 11, 2), 2u);
  m.call("GXSetVtxDesc", {25, 0});
  EXPECT_EQ(field(s.vcd_low, 11, 2), 0u);

  m.call("GXSetVtxDesc", {9, 1});
  m.call("GXClearVtxDesc");
  // The clear leaves position alone, with type 1 in its field at bit 9: 1 << 9 = 0x200.
  EXPECT_EQ(s.vcd_low, 0x200u) << "position direct";
  EXPECT_EQ(s.vcd_high, 0u);
}

TEST(VertexDescriptor, ListsStopAtTheEndMarkerOrAfter64Entries) {
  GxMachine m;
  GuestRam ram = m.ram();
  // 70 entries without an end marker: colour 0 for the first 64, then position (never read).
  for (uint32_t i = 0; i < 70; ++i) {
    ram.write32(kList + 8 * i, i < 64 ? 11 : 9);
    ram.write32(kList + 8 * i + 4, 1);
  }
  m.call("GXSetVtxDescv", {kList});
  // Colour 0 of type 1 gives 1 << 13. Had entry 64 been read, position would have added bit 9.
  EXPECT_EQ(m.g.state.vcd_low, 1u << 13);

  // Three entries of attribute and type: 13 with type 2, the end marker 255, then 9 with type 3,
  // which would show up in bits 9-10 of the low word if the marker were passed.
  ram.write32(kList, 13), ram.write32(kList + 4, 2);
  ram.write32(kList + 8, 255), ram.write32(kList + 12, 3);
  ram.write32(kList + 16, 9), ram.write32(kList + 20, 3);
  m.call("GXSetVtxDescv", {kList});
  EXPECT_EQ(m.g.state.vcd_high, 2u);
  EXPECT_EQ(field(m.g.state.vcd_low, 9, 2), 0u) << "nothing after the end marker";

  // The getter's list: attributes 0-20, 25, then the end marker without a type word.
  ram.write32(kOut + 22 * 8 + 4, 0xDDDDDDDD);
  // The word after the marker was filled with a pattern beforehand, so an unwanted type written
  // next to the 255 would be noticed.
  m.call("GXGetVtxDescv", {kOut});
  for (uint32_t i = 0; i <= 20; ++i) EXPECT_EQ(ram.read32(kOut + 8 * i), i);
  EXPECT_EQ(ram.read32(kOut + 13 * 8 + 4), 2u);
  // Attribute 11 still has its type from the first list: a list changes the attributes it names
  // and does not clear the rest.
  EXPECT_EQ(ram.read32(kOut + 11 * 8 + 4), 1u);
  // Entry 21 holds attribute 25, because 21-24 are left out of the list.
  EXPECT_EQ(ram.read32(kOut + 21 * 8), 25u);
  EXPECT_EQ(ram.read32(kOut + 22 * 8), 255u);
  EXPECT_EQ(ram.read32(kOut + 22 * 8 + 4), 0xDDDDDDDDu);
}

TEST(VertexFormat, EachAttributeHasItsFieldsAndReadsBack) {
  struct Case {
    uint32_t attr;
    uint32_t vat_a, vat_b, vat_c;  // of count 1, type 3 (2 for colours) and fraction 9 (none for normals, colours)
  };
  // A texture field is nine bits: count, three bits of type, five of fraction. They follow one
  // another from bit 0 of VAT B, so 17 starts at bit 27, its type ends at bit 30, and its fraction
  // moves to the low bits of VAT C. Attribute 18 then starts at bit 5 there.
  const Case cases[] = {
      {9, 1 | 3 << 1 | 9 << 4, 0, 0},      {10, 1 << 9 | 3 << 10, 0, 0}, {11, 1 << 13 | 3 << 14, 0, 0},
      {12, 1 << 17 | 3 << 18, 0, 0},       {13, 1u << 21 | 3u << 22 | 9u << 25, 0, 0},
      {14, 0, 1 | 3 << 1 | 9 << 4, 0},     {15, 0, 1 << 9 | 3 << 10 | 9 << 13, 0},
      {16, 0, 1 << 18 | 3 << 19 | 9 << 22, 0}, {17, 0, 1u << 27 | 3u << 28, 9},
      {18, 0, 0, 1 << 5 | 3 << 6 | 9 << 9},  {19, 0, 0, 1 << 14 | 3 << 15 | 9 << 18},
      {20, 0, 0, 1u << 23 | 3u << 24 | 9u << 27},
  };
  for (const Case& c : cases) {
    GxMachine m;
    // The arguments are format, attribute, count, type and fraction. Format 6 rather than 0 shows
    // that the right element and dirty bit are picked.
    m.call("GXSetVtxAttrFmt", {6, c.attr, 1, 3, 9});
    const NativeGxState& s = m.g.state;
    EXPECT_EQ(s.vat_a[6], c.vat_a) << c.attr;
    EXPECT_EQ(s.vat_b[6], c.vat_b) << c.attr;
    EXPECT_EQ(s.vat_c[6], c.vat_c) << c.attr;
    EXPECT_EQ(s.vat_dirty, 1 << 6);
    EXPECT_EQ(s.dirty, uint32_t(kDirtyVat));
    // The getter stores count and type as words but the fraction as a single byte, hence read8
    // below.
    m.call("GXGetVtxAttrFmt", {6, c.attr, kOut, kOut + 4, kOut + 8});
    EXPECT_EQ(m.ram().read32(kOut), 1u) << c.attr;
    EXPECT_EQ(m.ram().read32(kOut + 4), 3u) << c.attr;
    // Normals report the fraction of their type (3: 14); colours have none.
    const uint32_t frac = c.attr == 10 ? 14 : c.attr == 11 || c.attr == 12 ? 0 : 9;
    EXPECT_EQ(m.ram().read8(kOut + 8), frac) << c.attr;
  }
}

TEST(VertexFormat, ThreeNormalIndicesAndTheAttributesWithoutAFormat) {
  GxMachine m;
  m.call("GXSetVtxAttrFmt", {3, 10, 2, 1, 0});
  // Count 2 for a normal sets the ordinary count bit 9 and also bit 31, which selects three
  // indices; type 1 goes to bit 10.
  EXPECT_EQ(m.g.state.vat_a[3], 1u << 9 | 1u << 31 | 1u << 10);
  // Reading through 25 gives the values set through 10, as both name the same format field. Type 1
  // reports a fraction of 6.
  m.call("GXGetVtxAttrFmt", {3, 25, kOut, kOut + 4, kOut + 8});
  EXPECT_EQ(m.ram().read32(kOut), 2u);
  EXPECT_EQ(m.ram().read32(kOut + 4), 1u);
  EXPECT_EQ(m.ram().read8(kOut + 8), 6u);
  m.call("GXSetVtxAttrFmt", {3, 25, 1, 1, 0});
  EXPECT_EQ(m.g.state.vat_a[3], 1u << 9 | 1u << 10) << "one index again: bit 31 cleared";

  // 21-24 have no format: nothing changes, and they read as count 1, type 0, fraction 0.
  GxMachine n;
  n.call("GXSetVtxAttrFmt", {0, 22, 1, 4, 5});
  EXPECT_EQ(n.g.state.dirty, 0u);
  // The 7 makes sure that the count of 1 read below was stored by the getter and not left over.
  n.ram().write32(kOut, 7);
  n.call("GXGetVtxAttrFmt", {0, 22, kOut, kOut + 4, kOut + 8});
  EXPECT_EQ(n.ram().read32(kOut), 1u);
  EXPECT_EQ(n.ram().read32(kOut + 4), 0u);
}

TEST(VertexFormat, ADrawWritesTheVatWordsOfTheChangedFormatOnly) {
  GxMachine m;
  // With this set, the expected bytes have no flush primitive ahead of the draw command.
  m.g.state.xf_flush_off = 1;
  m.call("GXSetVtxAttrFmt", {2, 9, 1, 4, 0});
  m.call("GXBegin", {0x90, 2, 0});
  // Position count 1 and type 4 make 1 | 4 << 1 = 9. Each VAT word goes out as 0x08, a register
  // number of 0x70, 0x80 or 0x90 plus the format, and four bytes. The draw command is 0x90 | 2
  // with a count of 0.
  EXPECT_EQ(m.written(), bytes_of({0x08, 0x72, 0x00, 0x00, 0x00, 0x09, 0x08, 0x82, 0, 0, 0, 0, 0x08, 0x92, 0, 0, 0, 0,
                                   0x92, 0x00, 0x00}));
  EXPECT_EQ(m.g.state.vat_dirty, 0);
}

TEST(VertexFormat, ListsAndTheGetterOfAllFormats) {
  GxMachine m;
  GuestRam ram = m.ram();
  // An entry takes 16 bytes: attribute, count and type as words, then the fraction as one byte at
  // offset 12. The 255 ends the list, so the colour entry after it must leave no bits in VAT A.
  const uint32_t entries[][4] = {{9, 0, 3, 7}, {13, 1, 2, 4}, {255, 1, 1, 1}, {11, 1, 5, 0}};
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t k = 0; k < 3; ++k) ram.write32(kList + 16 * i + 4 * k, entries[i][k]);
    ram.write8(kList + 16 * i + 12, uint8_t(entries[i][3]));
  }
  m.call("GXSetVtxAttrFmtv", {1, kList});
  EXPECT_EQ(m.g.state.vat_a[1], 3u << 1 | 7u << 4 | 1u << 21 | 2u << 22 | 4u << 25);
  m.call("GXGetVtxAttrFmtv", {1, kOut});
  // The records run from attribute 9 to 20 without a gap, which puts texture 0 (13) at index 4 and
  // the end marker at index 12.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ram.read32(kOut + 16 * i), 9 + i);
  EXPECT_EQ(ram.read32(kOut + 16 * 4 + 4), 1u);  // texture 0: ST
  EXPECT_EQ(ram.read32(kOut + 16 * 4 + 8), 2u);
  EXPECT_EQ(ram.read8(kOut + 16 * 4 + 12), 4u);
  EXPECT_EQ(ram.read32(kOut + 16 * 12), 255u);
}

TEST(VertexArrays, BaseAndStrideOfEachArrayAndTheRefusedOnes) {
  GxMachine m;
  zarn::testing::LogCapture log;
  m.call("GXSetArray", {9, 0x80301234, 12});
  m.call("GXSetArray", {25, 0xC0400000, 36});
  m.call("GXSetArray", {24, 0x80500000, 0xFF});
  // The register is 0xA0 for the base and 0xB0 for the stride, plus attribute - 9; 25 uses the
  // slot of 10, giving 0xA1. The top address bits are removed, so 0xC0400000 is written as
  // 0x00400000.
  EXPECT_EQ(m.written(), bytes_of({0x08, 0xA0, 0x00, 0x30, 0x12, 0x34, 0x08, 0xB0, 0, 0, 0, 12,  //
                                   0x08, 0xA1, 0x00, 0x40, 0x00, 0x00, 0x08, 0xB1, 0, 0, 0, 36,  //
                                   0x08, 0xAF, 0x00, 0x50, 0x00, 0x00, 0x08, 0xBF, 0, 0, 0, 0xFF}));
  m.clear_written();
  // No array: attributes below 9 (they would reach the VAT registers) and above 25.
  m.call("GXSetArray", {5, 0x80300000, 4});
  // Refused like 5, but without a second message, since this native's attribute argument has
  // already been reported.
  m.call("GXSetArray", {26, 0x80300000, 4});
  // A stride the register cannot hold would wrap to a different one.
  m.call("GXSetArray", {9, 0x80300000, 0x100});
  EXPECT_TRUE(m.written().empty());
  EXPECT_EQ(log.count("native GX: GXSetArray: attribute 5 out of range"), 1);
  EXPECT_EQ(log.count("native GX: GXSetArray: stride 256 out of range"), 1);
  EXPECT_EQ(log.count("out of range"), 2) << "once per native and argument";
}

TEST(VertexFormat, RevisionBitsAndTheCacheInvalidation) {
  GxMachine m;
  m.call("GXInvalidateVtxCache");
  EXPECT_EQ(m.written(), bytes_of({0x48}));
  m.clear_written();
  m.g.state.no_bp_since_xf = 0;
  m.call("__GXInitRevisionBits");
  const std::vector<uint8_t> w = m.written();
  // Eight six-byte CP writes come first, then 23 more bytes, of which only the number is checked.
  // ASSERT stops the test here on a short stream, before the loop indexes into it.
  ASSERT_EQ(w.size(), 8u * 6 + 9 + 9 + 5);
  for (uint32_t n = 0; n < 8; ++n) {
    EXPECT_EQ(w[6 * n + 1], 0x80 + n);
    EXPECT_EQ(w[6 * n + 2], 0x80) << "bit 31 of VAT B";
    EXPECT_EQ(m.g.state.vat_a[n], 0x40000000u) << "bit 30 of VAT A, not written";
  }
  EXPECT_EQ(m.g.state.no_bp_since_xf, 0);
}

}  // namespace
}  // namespace zarn::gx
