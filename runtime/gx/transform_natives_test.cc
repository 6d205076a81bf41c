// Transform and lighting natives: matrix loads by id and type, matrix indices, texture
// coordinate generation by function and source, projection, viewport, lights by mask, channel
// colours and channel control by attenuation mode.
#include <gtest/gtest.h>

#include <bit>

#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"

namespace zarn::gx {
namespace {

using testing::expect_words;
using testing::GxMachine;
using Lines = std::vector<std::string>;

// Guest addresses of the test data. The regions are 0x100 bytes apart, so a 64-byte matrix or
// light object cannot run into the next one. The offset kColor + 0x10 is left unwritten on purpose
// in the channel test, where it stands for a colour of zero.
constexpr uint32_t kMtx = 0x80300000, kLight = 0x80300100, kColor = 0x80300200, kOut = 0x80300300;

// A 4x4 guest matrix whose word i is 0x1000 + i.
void numbered_matrix(GxMachine& m) {
  // Four words make a row, so a value in the expected output names its element: 0x1006 is word 6,
  // row 1, column 2. A wrong row or column therefore shows up directly in a failure.
  for (uint32_t i = 0; i < 16; ++i) m.ram().write32(kMtx + 4 * i, 0x1000 + i);
}

// Builds the expected text of consecutive register writes, raising the address by one per word:
// xf(0x0403, {0x1000, 0x1001}) gives "XF 0403 00001000" and "XF 0404 00001001".
Lines xf(uint32_t address, std::initializer_list<uint32_t> words) {
  Lines l;
  char line[32];
  for (uint32_t w : words) {
    std::snprintf(line, sizeof line, "XF %04X %08X", address++, w);
    l.push_back(line);
  }
  return l;
}
// Registers are compared as raw words, so float expectations are turned into their bit pattern
// first; f(1) is 0x3F800000.
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

TEST(TransformNatives, MatrixLoads) {
  // Matrix 3 starts at 4 * 3 = 0x0C, and only the first three rows are sent, twelve words.
  const Lines position = xf(0x000C, {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009,
                                     0x100A, 0x100B});
  // The start addresses follow from the index: normal matrix 1 is at 0x0400 + 3 * 1, texture
  // matrix 30 at 4 * 30 = 0x78, post-transform matrix 64 at 0x0500. The normal load skips words 3
  // and 7, the fourth column. The last argument of the texture loads picks the size: 1 sends eight
  // words, 0 sends twelve.
  expect_words(
      {
          {"position matrix 3", {{"GXLoadPosMtxImm", {kMtx, 3}}}, position},
          {"normal matrix 1: the 3x3 part", {{"GXLoadNrmMtxImm", {kMtx, 1}}},
           xf(0x0403, {0x1000, 0x1001, 0x1002, 0x1004, 0x1005, 0x1006, 0x1008, 0x1009, 0x100A})},
          {"texture matrix 30, 2x4", {{"GXLoadTexMtxImm", {kMtx, 30, 1}}},
           xf(0x0078, {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007})},
          {"post-transform matrix 64, 2x4: header 0x70500", {{"GXLoadTexMtxImm", {kMtx, 64, 1}}},
           xf(0x0500, {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007})},
          {"post-transform matrix 64, 3x4", {{"GXLoadTexMtxImm", {kMtx, 64, 0}}},
           xf(0x0500, {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A,
                       0x100B})},
          {"current matrix", {{"GXSetCurrentMtx", {3}}}, {"CP 30 00000003", "XF 1018 00000003"}},
          {"matrix index of an attribute below 5: word A", {{"__GXSetMatrixIndex", {2}}},
           {"CP 30 00000000", "XF 1018 00000000"}},
          {"matrix index of an attribute from 5: word B", {{"__GXSetMatrixIndex", {7}}},
           {"CP 40 00000000", "XF 1019 00000000"}},
      },
      numbered_matrix);
  // The header word of the post-transform load, as the console reads it.
  GxMachine m;
  numbered_matrix(m);
  m.call("GXLoadTexMtxImm", {kMtx, 64, 1});
  const std::vector<uint8_t> w = m.written();
  // The text form of the commands hides the header, so the raw bytes are checked: command byte
  // 0x10, then a big-endian word with the word count minus one (8 - 1 = 7) above the address
  // 0x0500.
  EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 5), (std::vector<uint8_t>{0x10, 0x00, 0x07, 0x05, 0x00}));
}

TEST(TransformNatives, TextureCoordinateGeneration) {
  // Matrix indices are six bits wide and generator 0 starts at bit 6 of word A: 30 << 6 = 0x780,
  // and for generator 1, 60 << 12 = 0x3C000. Generators 4 to 7 use word B from bit 0, so 33 for
  // generator 5 is 33 << 6 = 0x840. The second register holds the low six bits of the
  // post-transform index, 125 giving 0x3D, plus 0x100 when normalizing. In the first one the
  // source row sits at bit 7: texture 0 is row 5, 5 << 7 = 0x280.
  expect_words({
      {"2x4 matrix of texture coordinate 0 through matrix 30", {{"GXSetTexCoordGen2", {0, 1, 4, 30, 0, 125}}},
       {"XF 1040 00000280", "XF 1050 0000003D", "CP 30 00000780", "XF 1018 00000780"}},
      {"3x4 matrix of the position, normalized", {{"GXSetTexCoordGen2", {1, 0, 0, 60, 1, 61}}},
       {"XF 1041 00000006", "XF 1051 0000013D", "CP 30 0003C000", "XF 1018 0003C000"}},
      {"normal (source 1)", {{"GXSetTexCoordGen2", {2, 1, 1, 0, 0, 0}}},
       {"XF 1042 00000084", "XF 1052 00000000", "CP 30 00000000", "XF 1018 00000000"}},
      {"emboss from texture 1", {{"GXSetTexCoordGen2", {3, 2, 5, 0, 0, 0}}},
       {"XF 1043 00001310", "XF 1053 00000000", "CP 30 00000000", "XF 1018 00000000"}},
      {"colour-driven from colour 0: 0x120", {{"GXSetTexCoordGen2", {0, 10, 19, 0, 0, 0}}},
       {"XF 1040 00000120", "XF 1050 00000000", "CP 30 00000000", "XF 1018 00000000"}},
      {"colour-driven from colour 1", {{"GXSetTexCoordGen2", {0, 10, 20, 0, 0, 0}}},
       {"XF 1040 00000130", "XF 1050 00000000", "CP 30 00000000", "XF 1018 00000000"}},
      {"colour-driven from the binormal: the row bit", {{"GXSetTexCoordGen2", {0, 10, 3, 0, 0, 0}}},
       {"XF 1040 00000134", "XF 1050 00000000", "CP 30 00000000", "XF 1018 00000000"}},
      {"generator 5: matrix index B", {{"GXSetTexCoordGen2", {5, 1, 4, 33, 0, 125}}},
       {"XF 1045 00000280", "XF 1055 0000003D", "CP 40 00000840", "XF 1019 00000840"}},
      {"past the eight generators: the last one", {{"GXSetTexCoordGen2", {9, 1, 4, 33, 0, 125}}},
       {"XF 1047 00000280", "XF 1057 0000003D", "CP 40 00840000", "XF 1019 00840000"}},
      {"a function out of range writes a word of 0", {{"GXSetTexCoordGen2", {0, 11, 4, 0, 0, 0}}},
       {"XF 1040 00000000", "XF 1050 00000000", "CP 30 00000000", "XF 1018 00000000"}},
      {"count of generators", {{"GXSetNumTexGens", {2}}}, {"XF 103F 00000002"}},
  });
}

TEST(TransformNatives, ProjectionAndViewport) {
  // The viewport words are half the width, minus half the height, the depth range times 2^24, the
  // centre plus 342, and the far depth times 2^24. In the last row that is 10 + 50 + 342 = 402, 20
  // + 25 + 342 = 387 and 0.5 * 2^24 = 8388608.
  expect_words(
      {
          {"perspective: columns 0, 2 and the z row",
           {{"GXSetProjection", {kMtx, 0}}},
           xf(0x1020, {0x1000, 0x1002, 0x1005, 0x1006, 0x100A, 0x100B, 0})},
          {"orthographic: the offsets of column 3", {{"GXSetProjection", {kMtx, 1}}},
           xf(0x1020, {0x1000, 0x1003, 0x1005, 0x1007, 0x100A, 0x100B, 1})},
          {"viewport of the whole EFB", {{"GXSetViewport", {}, {0, 0, 640, 480, 0, 1}}},
           xf(0x101A, {f(320), f(-240), f(16777216), f(662), f(582), f(16777216)})},
          {"jittered field 0 moves up half a line", {{"GXSetViewportJitter", {0}, {0, 0, 640, 480, 0, 1}}},
           xf(0x101A, {f(320), f(-240), f(16777216), f(662), f(581.5f), f(16777216)})},
          {"jittered field 1", {{"GXSetViewportJitter", {1}, {0, 0, 640, 480, 0, 1}}},
           xf(0x101A, {f(320), f(-240), f(16777216), f(662), f(582), f(16777216)})},
          {"a depth range and an offset viewport", {{"GXSetViewport", {}, {10, 20, 100, 50, 0.25, 0.75}}},
           xf(0x101A, {f(50), f(-25), f(8388608), f(402), f(387), f(12582912)})},
      },
      numbered_matrix);

  GxMachine m;
  m.init();
  numbered_matrix(m);
  // The first word of the array form is the projection type as a float. Minus zero equals zero as
  // a float but not as a bit pattern, so this catches an integer comparison.
  m.ram().write32(kMtx, 0x80000000);  // -0: perspective
  m.call("GXSetProjectionv", {kMtx});
  EXPECT_EQ(m.g.state.projection_type, 0u);
  m.call("GXGetProjectionv", {kOut});
  // Reading back gives plain zero, not the minus zero that was passed in.
  EXPECT_EQ(m.ram().read32(kOut), 0u);
  EXPECT_EQ(m.ram().read32(kOut + 4), 0x1001u);
  m.ram().write32(kMtx, 0x3F800000);
  m.call("GXSetProjectionv", {kMtx});
  m.call("GXGetProjectionv", {kOut});
  EXPECT_EQ(m.ram().read32(kOut), 0x3F800000u);
  // Byte 24 is word 6, the last of the seven: the type followed by six coefficients.
  EXPECT_EQ(m.ram().read32(kOut + 24), 0x1006u);
  m.call("GXSetViewport", {}, {1, 2, 3, 4, 0, 1});
  // Drops the words of GXSetViewport, so that the front command below can only come from
  // __GXSetViewport. Its value is half the width, 3 / 2 = 1.5 = 0x3FC00000.
  m.clear_written();
  m.call("__GXSetViewport");
  EXPECT_EQ(m.written_commands().front(), "XF 101A 3FC00000") << "the state's viewport, sent again";
  m.call("GXGetViewportv", {kOut});
  EXPECT_EQ(m.ram().read32(kOut + 12), f(4));
}

TEST(TransformNatives, LightsAndChannels) {
  auto light = [](GxMachine& m) {
    for (uint32_t i = 0; i < 16; ++i) m.ram().write32(kLight + 4 * i, 0xA0 + i);
    m.ram().write32(kColor, 0x11223344);
  };
  // The first three words are expected as zeros although the guest object holds 0xA0 to 0xA2
  // there.
  const std::initializer_list<uint32_t> words = {0, 0, 0, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                                                 0xAC, 0xAD, 0xAE, 0xAF};
  // A light's address is 0x600 + 0x10 times its bit number: mask 4 is bit 2, hence 0x620. In the
  // control words, lights 0 to 3 start at bit 2 and lights 4 to 7 at bit 11, so mask 0x81 gives
  // 0x4 + 0x4000. With the enable bit 0x2, the ambient source 0x40 and 0x200 for attenuation this
  // makes 0x4246; the diffuse argument 1 is dropped. Channels 4 and 5 write both the colour and
  // the alpha register.
  expect_words(
      {
          {"light 2", {{"GXLoadLightObjImm", {kLight, 4}}}, xf(0x620, words)},
          {"light 7", {{"GXLoadLightObjImm", {kLight, 0x80}}}, xf(0x670, words)},
          {"no light bit: the last", {{"GXLoadLightObjImm", {kLight, 0}}}, xf(0x670, words)},
          {"ambient of colour 0 keeps its alpha", {{"GXSetChanAmbColor", {0, kColor}}}, {"XF 100A 11223300"}},
          {"ambient of alpha 0 changes only the alpha",
           {{"GXSetChanAmbColor", {4, kColor}}, {"GXSetChanAmbColor", {2, kColor + 0x10}}},
           {"XF 100A 11223344", "XF 100A 11223300"}},
          {"material of colour 1 alpha 1: the whole word", {{"GXSetChanMatColor", {5, kColor}}},
           {"XF 100D 11223344"}},
          {"a channel past 5 writes nothing", {{"GXSetChanMatColor", {6, kColor}}}, {}},
          {"count of channels", {{"GXSetNumChans", {1}}}, {"XF 1009 00000001"}},
          {"lit channel, specular attenuation", {{"GXSetChanCtrl", {4, 1, 0, 1, 1, 2, 1}}},
           {"XF 100E 00000707", "XF 1010 00000707"}},
          {"no attenuation: no diffuse function, lights 0 and 7", {{"GXSetChanCtrl", {0, 1, 1, 0, 0x81, 1, 0}}},
           {"XF 100E 00004246"}},
          {"spot attenuation of colour 1 alpha 1", {{"GXSetChanCtrl", {5, 0, 0, 0, 0, 2, 2}}},
           {"XF 100F 00000500", "XF 1011 00000500"}},
      },
      light);
}

}  // namespace
}  // namespace zarn::gx
