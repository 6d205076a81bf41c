#include "extractor/node_table.h"

#include <gtest/gtest.h>

#include "extractor/test_support.h"
#include "extractor/testing/test_image.h"

namespace {

using ostrum::testing::encode_nodes;
using ostrum::testing::failure_of;
using ostrum::testing::RawNode;

std::vector<ostrum::FileEntry> walk(const std::vector<uint8_t>& table, uint64_t container = 1000) {
  return ostrum::walk_node_table(table, "files", 100, container, "FST");
}

std::string refusal(const std::string& name) {
  std::string utf8;
  return ostrum::check_name(name, &utf8).value_or("");
}

TEST(OstrumNames, RulesInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty name"},
      {"a\tb", "control character in a name"},
      {"a\x7f", "control character in a name"},
      {"a:b\x01", "forbidden character in a name"},  // the first offending character decides
      {"a\x01:b", "control character in a name"},
      {"x/y", "forbidden character in a name"},
      {"a\\b", "forbidden character in a name"},
      {"a|b", "forbidden character in a name"},
      // Shift-JIS: the second byte of a two-byte character belongs to it, even when it is 0x5C
      // or 0x7C (ソ, 表, ポ); an ASCII byte outside such a character is checked as itself.
      {"\x83\x5c\x83\x74\x83\x67", ""},  // ソフト
      {"\x95\x5c\x8e\xa6", ""},              // 表示
      {"\x83\x7c\x81\x5b\x83\x59", ""},  // ポーズ
      {"\x81\x5c", ""},                      // ―
      {"\x83\x5c\\", "forbidden character in a name"},  // ソ and a backslash
      {"\\\x83\x5c", "forbidden character in a name"},
      {"\x83\x7c|", "forbidden character in a name"},      // ポ and a vertical bar
      {"\x95\x5c:x", "forbidden character in a name"},
      {"\x83\x5c\x01", "control character in a name"},
      {"\xb1\\", "forbidden character in a name"},     // ｱ is one byte: the backslash stands alone
      {"\x85\x5c", "forbidden character in a name"},    // 0x855C is no character: neither byte is part of one
      {"\x83\x5c.", "name ending with a dot or a space"},
      {"con.\x83\x5c", "reserved device name"},
      {"\x83\x5c\x83\x74\x83\x67\x81", "name that is not valid Shift-JIS"},  // lone lead byte at the end
      {".", "relative name"},
      {"..", "relative name"},
      {"a.", "name ending with a dot or a space"},
      {"a ", "name ending with a dot or a space"},
      {"con.txt", "reserved device name"},
      {"Com1.bin", "reserved device name"},
      {"LPT9", "reserved device name"},
      {"conout$", "reserved device name"},
      {"name\x81", "name that is not valid Shift-JIS"},  // lone lead byte at the end
      {"\x81\x20x", "name that is not valid Shift-JIS"},
      {"console.txt", ""},
      {"COM10", ""},
      {"COM", ""},
      {".hidden", ""},
      {std::string(255, 'n'), ""},
      {std::string(256, 'n'), "name longer than 255 bytes"},
      {std::string(85, '\xb1'), ""},  // half-width katakana: 85 bytes, 255 in UTF-8
      {std::string(86, '\xb1'), "name longer than 255 bytes"},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(refusal(name), reason) << name;
}

TEST(OstrumNames, ShiftJisBecomesUtf8) {
  std::string utf8;
  ASSERT_FALSE(ostrum::check_name("\xb1\xb2.bin", &utf8));  // half-width katakana
  EXPECT_EQ(utf8, "\xef\xbd\xb1\xef\xbd\xb2.bin");
  ASSERT_FALSE(ostrum::check_name("\x83\x65\x83\x58\x83\x67", &utf8));  // テスト
  EXPECT_EQ(utf8, "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");
  ASSERT_FALSE(ostrum::check_name("pause_\x83\x7c\x81\x5b\x83\x59-\x95\x5c\x8e\xa6.txt", &utf8));
  EXPECT_EQ(utf8, "pause_ポーズ-表示.txt");
}

TEST(OstrumWalker, NestedFoldersGivePathsAndAbsoluteOffsets) {
  const auto table = encode_nodes({{true, "d", 0, 5}, {false, "a", 10, 5}, {true, "e", 1, 5}, {false, "b", 0, 0},
                                   {false, "\xb1", 990, 10}});
  const auto files = walk(table);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "files/d/a");
  EXPECT_EQ(files[0].offset, 110u);
  EXPECT_EQ(files[1].path, "files/d/e/b");
  EXPECT_EQ(files[2].path, "files/\xef\xbd\xb1");
  EXPECT_EQ(files[2].size, 10u);
  // Size 0 at the very end of the container is fine; one byte more is not.
  EXPECT_EQ(walk(encode_nodes({{false, "z", 1000, 0}})).size(), 1u);
}

TEST(OstrumWalker, HostileTablesFailWithCode6) {
  std::vector<uint8_t> huge_count = encode_nodes({{false, "a", 0, 1}});
  ostrum::testing::put_be32(&huge_count, 8, 0x40000000);  // 0x40000000 * 12 wraps in 32 bits
  std::vector<uint8_t> unterminated = encode_nodes({{false, "abc", 0, 1}});
  unterminated.pop_back();
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {std::vector<uint8_t>(11), "FST: table too small"},
      {std::vector<uint8_t>(12), "FST: 0 entries do not fit in the table"},
      {huge_count, "FST: 1073741824 entries do not fit in the table"},
      {encode_nodes({{false, "a", 0, 1, 0x10}}), "FST: name offset 0x10 outside the name table"},
      {unterminated, "FST: unterminated name at 0x0"},
      {encode_nodes({{false, "a", 0, 1}, {false, "", 0, 1, 1}}), "FST: entry 2 refused (empty name)"},
      {encode_nodes({{false, "a", 995, 6}}), "FST: file files/a (0x3E3, 6 bytes) outside its container"},
      {encode_nodes({{false, "a", 0xFFFFFFFF, 0xFFFFFFFF}}),
       "FST: file files/a (0xFFFFFFFF, 4294967295 bytes) outside its container"},
      {encode_nodes({{true, "d", 0, 1}}), "FST: directory entry 1 with an invalid end 1"},
      {encode_nodes({{true, "d", 0, 3}, {true, "e", 0, 4}, {false, "f", 0, 0}}),
       "FST: directory entry 2 with an invalid end 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { walk(c.first); }), std::make_pair(6, c.second));
  }
}

TEST(OstrumWalker, SharedNamesAreAcceptedAndPathsAreBounded) {
  // Two nodes sharing one name: two entries with one path (the plan refuses them later).
  const auto twins = walk(encode_nodes({{false, "a", 0, 1}, {false, "x", 0, 1, 0}}));
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].path, twins[1].path);

  // Folders nested through one shared long name: the path bound stops the walk.
  std::vector<RawNode> deep;
  const std::string name(200, 'n');
  for (int i = 0; i < 20; ++i) deep.push_back({true, i == 0 ? name : "", 0, 21, 0});
  EXPECT_EQ(failure_of([&] { walk(encode_nodes(deep)); }),
            std::make_pair(6, std::string("FST: entry 6 has a path longer than 1024 bytes")));

  // Many files reusing one long path: the total bound stops the walk before memory runs out.
  const std::string longest(ostrum::kMaxNameBytes, 'd');
  std::vector<RawNode> many{{true, longest, 0, 70004}, {true, longest, 0, 70004}, {true, longest, 0, 70004},
                            {false, std::string(200, 'm'), 0, 0}};
  for (int i = 0; i < 69999; ++i) many.push_back({false, "", 0, 0, 3 * (ostrum::kMaxNameBytes + 1)});
  EXPECT_EQ(failure_of([&] { walk(encode_nodes(many)); }),
            std::make_pair(6, std::string("FST: the paths of the table exceed 67108864 bytes")));
}

TEST(OstrumDestination, StaysInsideTheOutputFolder) {
  const std::filesystem::path root = "/out/disc";
  EXPECT_EQ(ostrum::destination_path(root, "files/a/b"), "/out/disc/files/a/b");
  EXPECT_EQ(ostrum::destination_path(root, "files//./c"), "/out/disc/files/c");
  for (const char* bad : {"../x", "files/../../x", "/etc/passwd", "", "."}) {
    EXPECT_EQ(failure_of([&] { ostrum::destination_path(root, bad); }),
              std::make_pair(6, std::string("path outside the output folder refused: ") + bad));
  }
}

}  // namespace
