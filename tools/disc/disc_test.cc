/*
 * Checks the disc and U8 writers by reading their output back, and the node table reader by
 * feeding it damaged tables. One small sample disc serves as the start for the disc tests: it is
 * written and compared field by field, changed in one way per case to see the writer refuse it, or
 * reduced to its node table, which is then damaged. Refusals are matched by a part of the error
 * text, so rewording a message in the writer or reader can break a test here.
 */
#include "tools/disc/disc.h"

#include <gtest/gtest.h>

#include "tools/disc/node_table.h"
#include "tools/dol/dol.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::disc {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The smallest input the writer needs: one text section of 0x40 bytes with the entry point at its
// start, so that write_image's DOL check passes.
std::vector<uint8_t> small_dol() {
  dol::Image image;
  image.text[0] = {0x80003100, std::vector<uint8_t>(0x40, 0x60)};
  image.entry = 0x80003100;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(dol::write_dol(image, &out, &error)) << error;
  return out;
}

// The files are listed out of table order and include a nested folder, an empty file, and a size
// of 100 that is no multiple of 32. This exercises the sorting, the folder nodes and the padding.
Spec sample() {
  Spec spec;
  spec.game_id = "ZTTE01";
  spec.title = "Test title";
  spec.dol = small_dol();
  spec.files = {{"rel/relmod.rel", bytes_of("module one")},
                {"data/message.txt", bytes_of("hello from the disc\n")},
                {"Zeta.bin", std::vector<uint8_t>(100, 7)},
                {"alpha/b/c.txt", bytes_of("deep")},
                {"data/Aa.txt", {}}};
  return spec;
}

TEST(Disc, HeaderDolAndFstReadBack) {
  Spec spec = sample();
  std::vector<uint8_t> img;
  Layout layout;
  std::string error;
  ASSERT_TRUE(write_image(spec, &img, &layout, &error)) << error;
  // 0x2460 is the end of the apploader's 32-byte header at 0x2440, so the fixed-offset loads below
  // stay inside the image.
  ASSERT_GE(img.size(), 0x2460u);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 6), "ZTTE01");
  EXPECT_EQ(be::load32(&img[0x1C]), 0xC2339F3Du);
  EXPECT_EQ(be::load32(&img[0x18]), 0u);  // not a Wii disc
  EXPECT_STREQ(reinterpret_cast<const char*>(&img[0x20]), "Test title");
  EXPECT_EQ(be::load32(&img[0x440 + 0x18]), 1u);  // 'E': NTSC
  // The size fields for body and trailer leave out the 32-byte header, which the layout's size
  // includes.
  EXPECT_EQ(be::load32(&img[0x2440 + 0x14]) + be::load32(&img[0x2440 + 0x18]) + 32, layout.apploader_size);

  const uint32_t dol_offset = be::load32(&img[0x420]);
  EXPECT_EQ(dol_offset, layout.dol_offset);
  EXPECT_EQ(dol_offset % 32, 0u);
  EXPECT_GE(dol_offset, 0x2440u + layout.apploader_size);
  EXPECT_TRUE(std::equal(spec.dol.begin(), spec.dol.end(), img.begin() + dol_offset));

  const uint32_t fst_offset = be::load32(&img[0x424]), fst_size = be::load32(&img[0x428]);
  EXPECT_EQ(be::load32(&img[0x42C]), fst_size);
  EXPECT_GE(fst_offset, dol_offset + spec.dol.size());
  ASSERT_LE(uint64_t(fst_offset) + fst_size, img.size());
  std::vector<TableEntry> entries;
  ASSERT_TRUE(read_node_table(std::span(img).subspan(fst_offset, fst_size), 0, img.size(), &entries, &error))
      << error;
  // Folders sorted by name ignoring case, files and folders mixed.
  std::vector<std::string> paths;
  for (const TableEntry& e : entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alpha/b/c.txt", "data/Aa.txt", "data/message.txt",
                                             "rel/relmod.rel", "Zeta.bin"}));
  for (const TableEntry& e : entries) {
    const File* f = nullptr;
    for (const File& s : spec.files)
      if (s.path == e.path) f = &s;
    // Fails if the table names a path that the sample does not have; f would be null in the checks
    // below.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(e.offset % 32, 0u) << e.path;
    EXPECT_GE(e.offset, uint64_t(fst_offset) + fst_size) << e.path;
    ASSERT_EQ(e.size, f->bytes.size());
    EXPECT_TRUE(std::equal(f->bytes.begin(), f->bytes.end(), img.begin() + e.offset)) << e.path;
  }
  // Folder nodes name their parent and the end of their subtree.
  const uint8_t* fst = &img[fst_offset];
  EXPECT_EQ(be::load32(fst + 8), 10u);  // root, alpha, b, c.txt, data, Aa, message, rel, relmod, Zeta
  // Nodes take 12 bytes, so node 1 starts at byte 12, and the first byte of a node is 1 for a
  // folder.
  EXPECT_EQ(fst[12], 1);                // alpha
  // The end is the index of the first node past the subtree: alpha is 1, b is 2 and c.txt is 3, so
  // alpha ends at 4.
  EXPECT_EQ(be::load32(fst + 12 + 8), 4u);
  EXPECT_EQ(be::load32(fst + 24 + 4), 1u);  // b's parent is alpha
}

TEST(Disc, U8ArchiveReadsBack) {
  std::vector<File> files = {{"b.txt", bytes_of("bee")}, {"dir/a.bin", std::vector<uint8_t>(40, 1)}};
  std::vector<uint8_t> u8;
  std::string error;
  ASSERT_TRUE(write_u8(files, &u8, &error)) << error;
  ASSERT_GE(u8.size(), 32u);
  EXPECT_EQ(be::load32(&u8[0]), kU8Magic);
  const uint32_t table = be::load32(&u8[4]), size = be::load32(&u8[8]);
  EXPECT_EQ(table, 0x20u);
  EXPECT_EQ(be::load32(&u8[12]) % 32, 0u);
  std::vector<TableEntry> entries;
  const uint64_t base = 0x123400;  // where the archive would sit in an image
  ASSERT_TRUE(read_node_table(std::span(u8).subspan(table, size), base, u8.size(), &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "b.txt");
  EXPECT_EQ(entries[1].path, "dir/a.bin");
  // The reader adds `base` to the offsets it returns, so it is subtracted again to index the
  // archive on its own.
  EXPECT_EQ(std::string(u8.begin() + (entries[0].offset - base), u8.begin() + (entries[0].offset - base) + 3), "bee");
}

TEST(Disc, WriterRefusesBadInput) {
  struct Case {
    const char* what;
    void (*mutate)(Spec&);
    const char* message;
  } cases[] = {
      {"short game ID", [](Spec& s) { s.game_id = "ZTTE0"; }, "6 characters"},
      {"lower-case game ID", [](Spec& s) { s.game_id = "ztte01"; }, "A-Z"},
      {"truncated DOL", [](Spec& s) { s.dol.resize(0x80); }, "main DOL"},
      {"parent component", [](Spec& s) { s.files.push_back({"data/../x", {}}); }, "relative name"},
      {"empty component", [](Spec& s) { s.files.push_back({"data//x", {}}); }, "empty name"},
      {"device name", [](Spec& s) { s.files.push_back({"Com1.bin", {}}); }, "reserved device"},
      {"colon", [](Spec& s) { s.files.push_back({"a:b", {}}); }, "forbidden character"},
      {"backslash", [](Spec& s) { s.files.push_back({"a\\b", {}}); }, "forbidden character"},
      {"backslash after ソ", [](Spec& s) { s.files.push_back({"\x83\x5c\\b", {}}); }, "forbidden character"},
      {"lone lead byte", [](Spec& s) { s.files.push_back({"data/\x83\x5c\x81", {}}); }, "not valid Shift-JIS"},
      {"trailing dot", [](Spec& s) { s.files.push_back({"name.", {}}); }, "dot or a space"},
      {"control character", [](Spec& s) { s.files.push_back({"a\tb", {}}); }, "control character"},
      {"same path in other case", [](Spec& s) { s.files.push_back({"DATA/Message.TXT", {}}); }, "two files"},
      {"file used as a folder", [](Spec& s) { s.files.push_back({"Zeta.bin/x", {}}); }, "as a folder"},
  };
  // Each case starts from a fresh sample, so its one change is the only cause of the refusal. In
  // "\x83\x5c\\b" the first 0x5c is the second byte of a two-byte character and only the next one
  // is a backslash, so the check has to step by characters. No layout is asked for, which
  // write_image allows.
  for (const Case& c : cases) {
    Spec spec = sample();
    c.mutate(spec);
    std::vector<uint8_t> img;
    std::string error;
    EXPECT_FALSE(write_image(spec, &img, nullptr, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// The sample image and its node table, which the reader's tests damage.
class DiscNodeTable : public ::testing::Test {
 protected:
  // Takes the table's place and size from the header words at 0x424 and 0x428. A failed ASSERT
  // here keeps the test body from running on empty vectors.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(write_image(sample(), &img, nullptr, &error)) << error;
    const uint32_t at = be::load32(&img[0x424]), size = be::load32(&img[0x428]);
    good.assign(img.begin() + at, img.begin() + at + size);
  }
  // The tests damage copies of `good`; `img` serves them only for its size, the limit for file
  // offsets.
  std::vector<uint8_t> img, good;
};

// The cases write into nodes by byte offset: t[8] is the root's node count, 12 is alpha, 24 is b
// and 36 is c.txt, with the file offset or parent at +4 and the size or end at +8. An end of 1 for
// alpha is its own index, and an end of 5 for b lies past alpha's end of 4. A count of 1000 would
// need 12000 bytes of nodes.
TEST_F(DiscNodeTable, ReaderRefusesBadTables) {
  std::string error;
  struct Case {
    const char* what;
    void (*mutate)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"too small", [](std::vector<uint8_t>& t) { t.resize(8); }, "too small"},
      {"count past the table", [](std::vector<uint8_t>& t) { be::store32(&t[8], 1000); }, "do not fit"},
      {"name offset outside", [](std::vector<uint8_t>& t) { be::store32(&t[12], 1u << 24 | 0xFFFF); }, "name offset"},
      {"unterminated name", [](std::vector<uint8_t>& t) { t.back() = 'x'; }, "unterminated"},
      {"folder end before itself", [](std::vector<uint8_t>& t) { be::store32(&t[12 + 8], 1); }, "invalid end"},
      {"folder end past its parent", [](std::vector<uint8_t>& t) { be::store32(&t[24 + 8], 5); }, "invalid end"},
      {"file outside the image", [](std::vector<uint8_t>& t) { be::store32(&t[36 + 4], 0xFFFFFF00); }, "outside its container"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> table = good;
    c.mutate(table);
    std::vector<TableEntry> entries;
    EXPECT_FALSE(read_node_table(table, 0, img.size(), &entries, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// Damaged node tables are refused or walked inside their bounds, never overrun.
TEST_F(DiscNodeTable, ReaderSurvivesDamage) {
  std::string error;
  // The fixed seed makes the damage the same in each run, so a failing round can be repeated.
  uint32_t state = 99;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> table = good;
    // One to three bytes are overwritten, depending on the round.
    for (int k = 0; k < 1 + round % 3; ++k) {
      state = state * 1664525u + 1013904223u;
      // The position comes from the bits above the lowest eight and the new value from the top
      // byte; unsigned overflow of state just wraps.
      table[(state >> 8) % table.size()] = uint8_t(state >> 24);
    }
    // Every fifth round also cuts the table to between 0 and size - 1 bytes, so an empty table can
    // occur.
    if (round % 5 == 0) table.resize((state >> 4) % table.size());
    std::vector<TableEntry> entries;
    // A refusal is a good result; only tables that are still accepted have their entries checked.
    if (!read_node_table(table, 0, img.size(), &entries, &error)) continue;
    for (const TableEntry& e : entries) EXPECT_LE(e.offset + e.size, img.size());
  }
}

}  // namespace
}  // namespace zarn::disc
