// The encoder's tile layouts against bytes written out by hand from the format descriptions,
// its CMPR block modes, and the command line.
#include "tools/texenc/texenc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <fstream>

#include "portable/files.h"

namespace zarn::texenc {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Texenc, TileLayouts) {
  // RGBA8 2x1: one 4x4 tile; A, R pairs of the texels in order, the G, B pairs 32 bytes on.
  Bytes t = encode(6, 2, 1, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 4), (Bytes{4, 1, 8, 5}));
  EXPECT_EQ(Bytes(t.begin() + 32, t.begin() + 36), (Bytes{2, 3, 6, 7}));
  // I4 9x1: two 8x8 tiles; the left texel in the high nibble, the ninth texel in the next tile.
  Bytes row;
  for (int i = 0; i < 9; ++i) row.insert(row.end(), {static_cast<uint8_t>(i * 17), 0, 0, 255});
  t = encode(0, 9, 1, 1, row);
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 4), (Bytes{0x01, 0x23, 0x45, 0x67}));
  EXPECT_EQ(t[32], 0x80);
  // I8 texel (0, 1) is the second row of the tile: 8 bytes in.
  Bytes two(8 * 2 * 4, 0);
  two[8 * 4] = 0x5A;
  t = encode(1, 8, 2, 1, two);
  EXPECT_EQ(t[8], 0x5A);
  // RGB565 and RGB5A3 are big-endian words; RGB5A3 takes the 4/4/4/3 form below alpha 255.
  t = encode(4, 1, 1, 1, Bytes{255, 0, 0, 255});
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 2), (Bytes{0xF8, 0x00}));
  t = encode(5, 1, 1, 1, Bytes{255, 255, 255, 0});
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 2), (Bytes{0x0F, 0xFF}));
  // IA8: alpha byte first.
  t = encode(3, 1, 1, 1, Bytes{0x11, 0x11, 0x11, 0x22});
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 2), (Bytes{0x22, 0x11}));
  // Levels follow one another: a 2x2 I8 with two levels is two whole tiles.
  EXPECT_EQ(encode(1, 2, 2, 2, Bytes(5 * 4, 0)).size(), 64u);
}

TEST(Texenc, CmprBlocksChooseTheirMode) {
  uint8_t block[64];
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = i < 8 ? 255 : 0;
    block[i * 4] = v, block[i * 4 + 1] = v, block[i * 4 + 2] = v, block[i * 4 + 3] = 255;
  }
  ColorBlock b = encode_color_block(block);
  EXPECT_GT(b.c0, b.c1) << "opaque blocks use four colours";
  block[15 * 4 + 3] = 0;
  b = encode_color_block(block);
  EXPECT_LE(b.c0, b.c1) << "a transparent texel needs the three-colour mode";
  EXPECT_EQ(b.indices >> 30, 3u);
  // A one-colour opaque block keeps its colour as c0 and four-colour mode.
  for (int i = 0; i < 16; ++i) block[i * 4] = 255, block[i * 4 + 1] = block[i * 4 + 2] = 0, block[i * 4 + 3] = 255;
  b = encode_color_block(block);
  EXPECT_EQ(b.c0, 0xF800);
  EXPECT_GT(b.c0, b.c1);
  EXPECT_EQ(b.indices, 0u);
}

TEST(Texenc, RefusesWhatItCannotEncode) {
  EXPECT_TRUE(encode(7, 4, 4, 1, Bytes(64)).empty());
  EXPECT_TRUE(encode(6, 4, 4, 1, Bytes(63)).empty());
  EXPECT_TRUE(encode(6, 0, 4, 1, Bytes()).empty());
  EXPECT_EQ(format_from_name("CMPR"), 14u);
  EXPECT_EQ(format_from_name("5"), 5u);
  EXPECT_FALSE(format_from_name("7"));
  EXPECT_FALSE(format_from_name("I9"));
}

TEST(Texenc, CommandLine) {
  const auto dir = std::filesystem::temp_directory_path() / ("texenc_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.rgba").string(), out = (dir / "out.bin").string();
  std::string error;
  ASSERT_TRUE(zarn::sys::replace_file(in, Bytes(16 * 4, 0x80), &error)) << error;
  std::string err;
  const char* ok[] = {"texenc", "I8", "4", "4", "1", in.c_str(), out.c_str()};
  EXPECT_EQ(run(7, ok, &err), 0) << err;
  EXPECT_EQ(zarn::sys::read_file(out), encode(1, 4, 4, 1, Bytes(16 * 4, 0x80)));
  const char* short_input[] = {"texenc", "I8", "8", "4", "1", in.c_str(), out.c_str()};
  EXPECT_EQ(run(7, short_input, &err), 1);
  EXPECT_NE(err.find("the chain needs 128"), std::string::npos) << err;
  const char* bad[] = {"texenc", "I8", "4", "x", "1", in.c_str(), out.c_str()};
  EXPECT_EQ(run(7, bad, &err), 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarn::texenc
