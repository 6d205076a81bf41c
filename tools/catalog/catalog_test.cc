#include "tools/catalog/catalog.h"

#include <gtest/gtest.h>

#include "portable/byte_order.h"
#include "tools/elf/elf_builder.h"

namespace {

using zarn::elf::Builder;

std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) zarn::portable::append_be(b, w);
  return b;
}

// Two functions as a linker would place them at `base`, with data at `data` and a small-data
// variable at `sda_offset` from r13: every link-dependent field follows the addresses.
zarn::elf::File link_at(uint32_t base, uint32_t data, int16_t sda_offset) {
  uint32_t callee = base + 0x20;
  uint32_t bl_at = base + 0x10;
  std::vector<uint32_t> text = {
      // OSReport stand-in at base
      0x9421FFF0,                                      // stwu r1,-16(r1)
      0x3C600000 | ((data + 0x8000) >> 16),            // lis r3,data@ha
      0x38630000 | (data & 0xFFFF),                    // addi r3,r3,data@l
      0x806D0000 | uint16_t(sda_offset),               // lwz r3,sda(r13)
      0x48000001 | ((callee - bl_at) & 0x03FFFFFC),    // bl callee
      0x4182000C,                                      // beq +12 (inside)
      0x38210010,                                      // addi r1,r1,16
      0x4E800020,                                      // blr
      // memset stand-in at base + 0x20
      0x3CA00000 | (data >> 16),                       // lis r5,data@h
      0x60A50000 | (data & 0xFFFF),                    // ori r5,r5,data@l
      0xE0250000 | (data & 0xFFF),                     // psq_l f1,data(r5)
      0x4E800020,                                      // blr
  };
  Builder b(zarn::elf::kTypeExec);
  uint32_t sec = b.add_section(".text", zarn::elf::kShtProgbits, zarn::elf::kShfAlloc | zarn::elf::kShfExec, base,
                               words_to_bytes(text));
  b.add_symbol("OSReport", base, uint16_t(sec), 0x12, 0x20);
  b.add_symbol("memset", base + 0x20, uint16_t(sec), 0x12, 0x10);
  b.add_symbol("helper", base + 0x20, uint16_t(sec), 0x02, 0x10);  // a local duplicate name is no SDK name
  zarn::elf::File file;
  std::string error;
  EXPECT_TRUE(zarn::elf::parse(b.build(), &file, &error)) << error;
  return file;
}

TEST(Catalog, SameBodiesAtOtherAddressesGiveTheSameCatalog) {
  std::vector<std::string> names = {"memset", "OSReport", "__start", "PADRead"};
  auto a = zarn::catalog::build(link_at(0x80003100, 0x80201234, 0x1000), names);
  auto b = zarn::catalog::build(link_at(0x80103100, 0x8031FFF8, -0x7FF0), names);
  ASSERT_EQ(a.size(), 4u);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name);
    EXPECT_EQ(a[i].name, names[i]);
    EXPECT_EQ(a[i].size, b[i].size);
    EXPECT_EQ(a[i].hash, b[i].hash);
    EXPECT_EQ(a[i].first_word, b[i].first_word);
    EXPECT_EQ(a[i].first_mask, b[i].first_mask);
  }
  EXPECT_EQ(a[0].size, 0x10u);
  EXPECT_EQ(a[0].first_mask, 0xFFFF0000u);  // lis with a link-dependent immediate
  EXPECT_EQ(a[0].first_word, 0x3CA00000u);
  EXPECT_EQ(a[1].size, 0x20u);
  EXPECT_EQ(a[1].first_mask, 0xFFFFFFFFu);
  EXPECT_EQ(a[1].first_word, 0x9421FFF0u);
  EXPECT_EQ(a[2].size, 0u);  // absent names never match
  EXPECT_EQ(a[3].size, 0u);

  // A different body (the inner branch moved) gives a different hash.
  auto file = link_at(0x80003100, 0x80201234, 0x1000);
  auto& text = file.bytes;
  const auto* sec = file.find(".text");
  ASSERT_NE(sec, nullptr);
  text[sec->offset + 0x17] = 0x08;  // beq +8
  auto c = zarn::catalog::build(file, names);
  EXPECT_NE(c[1].hash, a[1].hash);
  EXPECT_EQ(c[0].hash, a[0].hash);
}

TEST(Catalog, SourceAndNames) {
  auto names = zarn::catalog::parse_names("# comment\nmemset\n\n  OSReport \r\n");
  EXPECT_EQ(names, (std::vector<std::string>{"memset", "OSReport"}));
  std::vector<zarn::catalog::Entry> entries = {{"memset", 48, 0x12345678, 0x9421FFF0, 0xFFFFFFFF}, {"OSLink", 0, 0, 0, 0}};
  std::string src = zarn::catalog::emit_source(entries, "in.elf");
  EXPECT_NE(src.find("{\"memset\", 48, 0x12345678, 0x9421FFF0, 0xFFFFFFFF},"), std::string::npos);
  EXPECT_NE(src.find("{\"OSLink\", 0, 0x00000000, 0x00000000, 0x00000000},"), std::string::npos);
  EXPECT_NE(src.find("zarn_sdk_catalog_count = 2;"), std::string::npos);
}

}  // namespace
