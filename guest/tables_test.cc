// The generated tables of the translated title: lookups at every range boundary, module
// records, the REL info table and the build record, checked against the files translated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "runtime/boot/game_build.h"
#include "tools/quillet/image.h"

namespace zarn::exec {
extern const ChunkFn DolChunkTable[];
}

namespace {

// A path that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Empty items are dropped, so "a,,b," gives two paths.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) if (!item.empty()) out.push_back(item);
  return out;
}

// Checks one translated range of `size` bytes, whose last instruction starts at start + size - 4.
// Addresses that are not a multiple of four from the start must find nothing, even inside the
// range. An unpaged range must give one chunk at both ends.
void check_range(const zarn::exec::ModuleRecord* m, uint32_t start, uint32_t size, bool paged) {
  SCOPED_TRACE(testing::Message() << m->name << " " << std::hex << start);
  EXPECT_NE(m->lookup(start), nullptr);
  EXPECT_NE(m->lookup(start + size - 4), nullptr);
  // Outside the range: nothing, or the chunk of an adjacent range.
  EXPECT_NE(m->lookup(start + size), m->lookup(start + size - 4));
  EXPECT_NE(m->lookup(start - 4), m->lookup(start));
  EXPECT_EQ(m->lookup(start + 2), nullptr);
  EXPECT_EQ(m->lookup(start + size - 1), nullptr);
  if (!paged) {
    EXPECT_EQ(m->lookup(start), m->lookup(start + size - 4));
    return;
  }
  // Each full 0x4000-byte page is one chunk, and the next page starts another. With size 0x9000
  // the loop stops at 0x4000 and 0x8000: offsets 0 and 0x3FFC must match, 0x3FFC and 0x4000 must
  // differ.
  for (uint32_t page = 0x4000; page < size; page += 0x4000) {
    EXPECT_EQ(m->lookup(start + page - 0x4000), m->lookup(start + page - 4));
    EXPECT_NE(m->lookup(start + page - 4), m->lookup(start + page));
  }
}

TEST(GuestTables, LookupsCoverExactlyTheTranslatedText) {
  std::string error;
  quillet::DolImage dol;
  ASSERT_TRUE(quillet::parse_dol(read(std::getenv("GUEST_DOL")), &dol, &error)) << error;
  ASSERT_GE(zarn_guest_modules.count, 1u);
  const zarn::exec::ModuleRecord* exe = zarn_guest_modules.modules[0];
  EXPECT_STREQ(exe->name, "dol");
  EXPECT_EQ(exe->entry, 0x80003100u);
  // The first text range is expected as a single chunk; the later ones are split into pages.
  for (size_t i = 0; i < dol.text.size(); ++i) check_range(exe, dol.text[i].start, dol.text[i].size(), i > 0);
  // Between the ranges and around them nothing is translated.
  for (size_t i = 1; i < dol.text.size(); ++i) {
    uint32_t gap = dol.text[i - 1].start + dol.text[i - 1].size();
    // Ranges that touch leave no gap to probe.
    if (gap < dol.text[i].start) {
      EXPECT_EQ(exe->lookup(gap), nullptr);
    }
  }
  EXPECT_EQ(exe->lookup(0x80000000), nullptr);
  EXPECT_EQ(exe->lookup(0xFFFFFFFC), nullptr);
  // The chunk table starts with the first paged range, not with text[0].
  EXPECT_EQ(zarn::exec::DolChunkTable[0], exe->lookup(dol.text[1].start));
}

// The order of GUEST_RELS matters: the third path must have id 3, load address 0x81820000, slot
// end 0x81830000 and module record 3, since record 0 is the executable.
TEST(GuestTables, RelInfoAndModules) {
  std::vector<std::string> rels = split(std::getenv("GUEST_RELS"));
  ASSERT_EQ(zarn_game_build.rel_module_count, rels.size());
  ASSERT_EQ(zarn_guest_modules.count, rels.size() + 1);
  std::vector<quillet::RelImage> images(rels.size());
  for (size_t i = 0; i < rels.size(); ++i) {
    std::vector<uint8_t> file = read(rels[i]);
    std::string error, stem = rels[i].substr(rels[i].rfind('/') + 1);
    // The stem ends at the first dot, so "/x/foo.a.rel" gives "foo".
    stem = stem.substr(0, stem.find('.'));
    ASSERT_TRUE(quillet::parse_rel(file, stem, &images[i], &error)) << error;
    const zarn::os::RelInfo& info = zarn_game_build.rel_modules[i];
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.id, i + 1);
    EXPECT_EQ(info.load_address, 0x81800000u + i * 0x10000u);
    EXPECT_EQ(info.file_size, file.size());
    EXPECT_EQ(info.crc32, quillet::crc32(file));
    EXPECT_EQ(info.slot_end, info.load_address + 0x10000u);
    EXPECT_LE(info.image_size, info.file_size);
    if (info.bss_size) {
      // The bss starts at the next multiple of 8 after the image, and the tail is rounded up to
      // 32. Load address 0x81800000 with image size 0x1234 puts the bss at 0x81801238; 0x10 bytes
      // of it give the tail 0x81801260.
      EXPECT_EQ(info.bss_address, (info.load_address + info.image_size + 7) & ~7u);
      EXPECT_EQ(info.tail, (info.bss_address + info.bss_size + 31) & ~31u);
    } else {
      EXPECT_EQ(info.bss_address, 0u);
      // Without a bss the tail is the image's exact end, not rounded.
      EXPECT_EQ(info.tail, info.load_address + info.image_size);
    }
    EXPECT_STREQ(info.name, stem.c_str());
    const zarn::exec::ModuleRecord* m = zarn_guest_modules.modules[i + 1];
    EXPECT_EQ(std::string(m->name), stem + "_" + std::to_string(i + 1));
    check_range(m, images[i].text.start, images[i].text.size(), images[i].text.size() > 0x4000);
    // A REL's range belongs to its own record only.
    EXPECT_EQ(zarn_guest_modules.modules[0]->lookup(images[i].text.start), nullptr);
  }
}

TEST(GuestTables, BuildRecord) {
  std::vector<uint8_t> dol = read(std::getenv("GUEST_DOL"));
  EXPECT_EQ(zarn_game_build.dol_digest, quillet::fnv1a64(dol));
  EXPECT_STREQ(zarn_game_build.game_id, std::getenv("GUEST_GAME_ID"));
  EXPECT_GE(zarn_game_build.ram_size, 0x1800000u);
  // Hook addresses must rise strictly, so a duplicate fails too; with no hook or one there is
  // nothing to compare.
  for (uint32_t i = 1; i < zarn_game_build.hook_count; ++i) {
    EXPECT_LT(zarn_game_build.hook_addresses[i - 1], zarn_game_build.hook_addresses[i]);
  }
}

}  // namespace
