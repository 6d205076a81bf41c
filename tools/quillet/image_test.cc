#include "tools/quillet/image.h"

#include <gtest/gtest.h>

#include "portable/byte_order.h"

namespace quillet {
namespace {

void put32(std::vector<uint8_t>* f, size_t off, uint32_t v) {
  if (f->size() < off + 4) f->resize(off + 4);
  zarn::portable::store_be32(f->data() + off, v);
}

std::vector<uint8_t> small_dol() {
  std::vector<uint8_t> f(0x100);
  put32(&f, 0x00, 0x100);       // text 0 offset
  put32(&f, 0x48, 0x80003100);  // address
  put32(&f, 0x90, 8);           // size
  put32(&f, 0xE0, 0x80003100);  // entry
  put32(&f, 0x100, 0x38600001);
  put32(&f, 0x104, 0x4E800020);
  put32(&f, 0x1C, 0x108);       // data 0 offset
  put32(&f, 0x64, 0x80004000);  // address
  put32(&f, 0xAC, 6);           // size: one whole word and a half
  put32(&f, 0x108, 0x80003104);
  return f;
}

TEST(Image, DolTextSections) {
  DolImage d;
  std::string err;
  ASSERT_TRUE(parse_dol(small_dol(), &d, &err)) << err;
  ASSERT_EQ(d.text.size(), 1u);
  EXPECT_EQ(d.text[0].start, 0x80003100u);
  EXPECT_EQ(d.text[0].words, (std::vector<uint32_t>{0x38600001, 0x4E800020}));
  ASSERT_EQ(d.data.size(), 1u);
  EXPECT_EQ(d.data[0].start, 0x80004000u);
  EXPECT_EQ(d.data[0].words, (std::vector<uint32_t>{0x80003104}));
}

TEST(Image, BadDolsAreRefused) {
  std::string err;
  DolImage d;
  auto f = small_dol();
  EXPECT_FALSE(parse_dol(std::span(f).first(0x80), &d, &err));
  put32(&f, 0x90, 0x1000);  // runs past the file
  EXPECT_FALSE(parse_dol(f, &d, &err));
  f = small_dol();
  put32(&f, 0x90, 0);  // no text at all
  EXPECT_FALSE(parse_dol(f, &d, &err));
  f = small_dol();
  put32(&f, 0x00, 0xFFFFFFF0);  // offset near the top: no wrap-around
  EXPECT_FALSE(parse_dol(f, &d, &err));
}

TEST(Image, ConfigHooksAndKeys) {
  GameConfig c;
  std::string err;
  ASSERT_TRUE(parse_config("# x\n[game]\nid = \"ZTTE01\"\nname = \"tamblin\" # n\n[rel]\n1 = { file = \"a\" }\n"
                           "[hle.hooks]\naddresses = [\n  0x80001008, # b\n  0x80001000,\n]\nOSReport = 0x80001000\n",
                           &c, &err)) << err;
  EXPECT_EQ(c.game_id, "ZTTE01");
  EXPECT_EQ(c.name, "tamblin");
  EXPECT_EQ(c.hooks, (std::vector<uint32_t>{0x80001000, 0x80001008}));
  EXPECT_FALSE(parse_config("[hle.hooks]\na = [0x80001002]\n", &c, &err));  // misaligned
  EXPECT_FALSE(parse_config("[hle.hooks]\na = [0x80001000\n", &c, &err));   // unterminated
  EXPECT_FALSE(parse_config("junk\n", &c, &err));
}

TEST(Image, RelTextAndLinking) {
  // Header, three sections (text, BSS, data), imports of module 0 (patching a bl) and of the
  // module itself (a data word holding a text address), END.
  std::vector<uint8_t> f(0x100);
  put32(&f, 0x00, 3);      // id
  put32(&f, 0x0C, 3);      // sections
  put32(&f, 0x10, 0x50);   // section table
  put32(&f, 0x1C, 3);      // version
  put32(&f, 0x20, 0x10);   // BSS size
  put32(&f, 0x24, 0xA0);   // relocations
  put32(&f, 0x28, 0x90);   // imports
  put32(&f, 0x2C, 16);
  put32(&f, 0x38, 4);      // epilog at text + 4 (prolog and unresolved at text + 0)
  put32(&f, 0x48, 0x90);   // fix size
  put32(&f, 0x50, 0x80 | 1);
  put32(&f, 0x54, 8);
  put32(&f, 0x58, 0);
  put32(&f, 0x5C, 0x10);
  put32(&f, 0x60, 0x88);
  put32(&f, 0x64, 4);
  put32(&f, 0x80, 0x48000001);  // bl 0 (to be relocated)
  put32(&f, 0x84, 0x4E800020);
  put32(&f, 0x90, 0);     // module 0
  put32(&f, 0x94, 0xA0);  // its relocations
  put32(&f, 0x98, 3);     // the module itself
  put32(&f, 0x9C, 0xB8);
  put32(&f, 0xA0, 0x0000CA00);  // SECTION 0
  put32(&f, 0xA4, 0);
  put32(&f, 0xA8, 0x00000A00);  // REL24 at +0 -> 0x80003100
  put32(&f, 0xAC, 0x80003100);
  put32(&f, 0xB0, 0x0000CB00);  // END
  put32(&f, 0xB4, 0);
  put32(&f, 0xB8, 0x0000CA02);  // SECTION 2
  put32(&f, 0xBC, 0);
  put32(&f, 0xC0, 0x00000100);  // ADDR32 at +0 -> section 0 + 4
  put32(&f, 0xC4, 4);
  put32(&f, 0xC8, 0x0000CB00);  // END
  put32(&f, 0xCC, 0);
  std::vector<RelImage> rels(1);
  std::string err;
  ASSERT_TRUE(parse_rel(f, "stage", &rels[0], &err)) << err;
  EXPECT_EQ(rels[0].load_address, 0x81820000u);
  EXPECT_EQ(rels[0].text.start, 0x81820080u);
  EXPECT_EQ(rels[0].image_size, 0x90u);
  EXPECT_EQ(rels[0].bss_address(), 0x81820090u);
  EXPECT_EQ(rels[0].entries, (std::vector<uint32_t>{0x81820080u, 0x81820084u, 0x81820080u}));
  ASSERT_TRUE(link_rels(&rels, &err)) << err;
  uint32_t want = 0x48000001 | ((0x80003100u - 0x81820080u) & 0x03FFFFFC);
  EXPECT_EQ(rels[0].text.words[0], want);
  ASSERT_EQ(rels[0].data.size(), 1u);
  EXPECT_EQ(rels[0].data[0].start, 0x81820088u);
  EXPECT_EQ(rels[0].data[0].words, (std::vector<uint32_t>{0x81820084u}));
  // A relocation list that runs off the end of the file is refused with the file.
  std::vector<uint8_t> cut(f.begin(), f.begin() + 0xB0);
  EXPECT_FALSE(parse_rel(cut, "stage", &rels[0], &err));
  put32(&f, 0x00, 17);
  EXPECT_FALSE(parse_rel(f, "stage", &rels[0], &err));
}

// Bit 0 of a section's offset word is the executable flag and bit 1 belongs to the offset: a
// relocation against a section on an even offset gets that offset, and code that does not
// begin on a word is refused rather than read from the word below it.
TEST(Image, RelSectionOffsetsKeepBitOne) {
  std::vector<uint8_t> f(0x100);
  put32(&f, 0x00, 2);     // id
  put32(&f, 0x0C, 3);     // sections
  put32(&f, 0x10, 0x4C);  // section table
  put32(&f, 0x1C, 3);     // version
  put32(&f, 0x24, 0xB0);  // relocations
  put32(&f, 0x28, 0xA8);  // imports
  put32(&f, 0x2C, 8);
  put32(&f, 0x48, 0xA8);      // fix size
  put32(&f, 0x4C, 0x80 | 1);  // text
  put32(&f, 0x50, 8);
  put32(&f, 0x54, 0x88);  // data: one word, relocated
  put32(&f, 0x58, 4);
  put32(&f, 0x5C, 0x8E);  // a half-word section on an even offset
  put32(&f, 0x60, 2);
  put32(&f, 0x80, 0x38600000);
  put32(&f, 0x84, 0x4E800020);
  put32(&f, 0xA8, 2);  // the module's own list
  put32(&f, 0xAC, 0xB0);
  put32(&f, 0xB0, 0x0000CA01);  // SECTION 1
  put32(&f, 0xB4, 0);
  put32(&f, 0xB8, 0x00000102);  // ADDR32 at +0 -> section 2 + 0
  put32(&f, 0xBC, 0);
  put32(&f, 0xC0, 0x0000CB00);  // END
  put32(&f, 0xC4, 0);
  std::vector<RelImage> rels(1);
  std::string err;
  ASSERT_TRUE(parse_rel(f, "half", &rels[0], &err)) << err;
  EXPECT_EQ(rels[0].section_address(2), 0x8181008Eu);
  ASSERT_TRUE(link_rels(&rels, &err)) << err;
  ASSERT_EQ(rels[0].data.size(), 1u);
  EXPECT_EQ(rels[0].data[0].start, 0x81810088u);
  EXPECT_EQ(rels[0].data[0].words, (std::vector<uint32_t>{0x8181008Eu}));

  put32(&f, 0x4C, 0x82 | 1);  // text on an even offset that is not a word's
  put32(&f, 0x50, 4);
  EXPECT_FALSE(parse_rel(f, "half", &rels[0], &err));
  EXPECT_NE(err.find("misaligned"), std::string::npos) << err;
}

TEST(Image, Digests) {
  const std::string s = "123456789";
  std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  EXPECT_EQ(crc32(b), 0xCBF43926u);
  EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ull);
  const uint8_t a = 'a';
  EXPECT_EQ(fnv1a64(std::span(&a, 1)), 0xaf63dc4c8601ec8cull);
}

}  // namespace
}  // namespace quillet
