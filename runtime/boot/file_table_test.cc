/*
 * Feeds small hand-made file tables to the start-up check and compares the files it lists or the
 * exact reason it gives for refusing. Most of the bad tables miss a bound narrowly, which pins
 * down where each limit lies.
 */
#include "runtime/boot/file_table.h"

#include <gtest/gtest.h>

#include "extractor/testing/test_image.h"

namespace {

using ostrum::testing::encode_nodes;
using ostrum::testing::RawNode;

constexpr uint64_t kImage = 1000;

// Returns the reason for a refusal, or an empty string when the table is accepted.
std::string refusal(const std::vector<uint8_t>& table, uint64_t image = kImage) {
  std::vector<zarn::boot::FstFile> files;
  std::string why;
  return zarn::boot::read_file_table(table, image, &files, &why) ? "" : why;
}

TEST(FileTable, FilesWithTheirPathsAndPlaces) {
  // The root is entry 0, so `d` is entry 1 and `e` is entry 3 with `d` as its parent. Both folders
  // end at 5, the entry count. The last name is not ASCII and has to come back byte for byte.
  const auto table = encode_nodes({{true, "d", 0, 5}, {false, "a", 10, 5}, {true, "e", 1, 5}, {false, "\x83\x65", 990, 10}});
  std::vector<zarn::boot::FstFile> files;
  std::string why;
  ASSERT_TRUE(zarn::boot::read_file_table(table, kImage, &files, &why)) << why;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "d/a");
  EXPECT_EQ(files[0].offset, 10u);
  EXPECT_EQ(files[1].path, "d/e/\x83\x65");
  EXPECT_EQ(files[1].size, 10u);  // ends exactly at the image's end
}

// The tables that make the game loop or read outside the image, and what start-up says.
TEST(FileTable, TablesOutOfBoundsAreRefused) {
  std::vector<uint8_t> huge_count = encode_nodes({{false, "a", 0, 1}});
  // The product is exactly 0 in 32 bits, so a narrow size check would let this count through.
  ostrum::testing::put_be32(&huge_count, 8, 0x40000000);  // 0x40000000 * 12 wraps in 32 bits
  std::vector<uint8_t> unterminated = encode_nodes({{false, "abc", 0, 1}});
  // Removing the last byte takes away the zero that ends the only name.
  unterminated.pop_back();
  std::vector<RawNode> deep;
  // Twenty nested folders share one 200-byte name through name offset 0. Five levels make 1004
  // bytes with their slashes, and the sixth makes 1205, past the limit of 1024.
  for (int i = 0; i < 20; ++i) deep.push_back({true, i == 0 ? std::string(200, 'n') : "", 0, 21, 0});
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {std::vector<uint8_t>(11), "table too small"},
      {std::vector<uint8_t>(12), "0 entries do not fit in the table"},
      {huge_count, "1073741824 entries do not fit in the table"},
      {encode_nodes({{false, "a", 0, 1, 0x10}}), "name offset 0x10 outside the name table"},
      {unterminated, "unterminated name at 0x0"},
      {encode_nodes({{true, "d", 0, 1}}), "directory entry 1 with an invalid end 1"},  // ends at itself
      {encode_nodes({{false, "a", 0, 0}, {true, "d", 0, 1}}), "directory entry 2 with an invalid end 1"},  // backwards
      {encode_nodes({{true, "d", 0, 3}, {true, "e", 0, 4}, {false, "f", 0, 0}}),
       "directory entry 2 with an invalid end 4"},  // beyond its parent
      {encode_nodes({{false, "a", 995, 6}}), "file a (0x3E3, 6 bytes) outside the disc image"},
      {encode_nodes({{false, "a", 0xFFFFFFFF, 0xFFFFFFFF}}), "file a (0xFFFFFFFF, 4294967295 bytes) outside the disc image"},
      {encode_nodes(deep), "entry 6 has a path longer than 1024 bytes"},
  };
  for (const auto& [table, why] : cases) EXPECT_EQ(refusal(table), why);
  // The same file fits once the image has 1001 bytes, since 995 + 6 may equal the size.
  EXPECT_EQ(refusal(encode_nodes({{false, "a", 995, 6}}), 1001), "");
}

}  // namespace
