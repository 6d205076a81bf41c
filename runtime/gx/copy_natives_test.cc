// Copy natives: the copy words from the setters (rectangles at the EFB's edge, destination
// strides by format, the vertical scale with its line count), the clear colour and filter, and
// the two triggers with the temporary state of a clearing copy.
#include <gtest/gtest.h>

#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"

namespace zarn::gx {
namespace {

using testing::expect_words;
using testing::GxMachine;
using Lines = std::vector<std::string>;

// The input blocks start 0x100 bytes apart, so the 4 colour bytes, 24 pattern bytes and 7 filter
// bytes cannot overlap. The destination appears in the words without its top bit, in units of 32
// bytes: 0x400000 >> 5 = 0x20000, hence BP 4B020000.
constexpr uint32_t kDest = 0x80400000, kColor = 0x80300000, kPattern = 0x80300100, kFilter = 0x80300200;

TEST(CopyNatives, DisplayCopies) {
  // The size word packs height - 1 above width - 1: 479 << 10 | 639 = 0x77E7F. The stride counts
  // 32-byte units: 640 pixels of 2 bytes make 1280 bytes, or 0x28.
  const Lines copy = {"BP 49000000", "BP 4A077E7F", "BP 4D000028", "BP 4B020000"};
  auto with_copy = [](const std::vector<uint32_t>& trigger_args) {
    return std::vector<testing::NativeCall>{{"GXSetDispCopySrc", {0, 0, 640, 480}},
                                            {"GXSetDispCopyDst", {640, 480}},
                                            {"GXCopyDisp", trigger_args}};
  };
  auto cat = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The trigger sends the four copy words itself, not the setters, which is why the temporary Z
  // and blend words can stand before them. A clear adds bit 11 (0x800) to the trigger word.
  expect_words({
      {"no clear", with_copy({kDest, 0}), cat(copy, {"BP 52004000"})},
      {"clear: z always and written, no blending, then both as they were", with_copy({kDest, 1}),
       cat(cat({"BP 4000000F", "BP 41000000"}, copy), {"BP 52004800", "BP 40000000", "BP 41000000"})},
      {"a clear flag of 2 clears too", with_copy({kDest, 2}),
       cat(cat({"BP 4000000F", "BP 41000000"}, copy), {"BP 52004800", "BP 40000000", "BP 41000000"})},
      {"only the flag's byte counts", with_copy({kDest, 0x100}), cat(copy, {"BP 52004000"})},
  });

  // Z before texturing on: a clearing copy turns it off around the copy.
  GxMachine m;
  m.init();
  m.call("GXSetZMode", {1, 3, 1});
  m.call("GXSetBlendMode", {1, 4, 5, 0});
  m.call("GXSetZCompLoc", {1});
  m.call("GXSetDispCopySrc", {0, 0, 640, 480});
  m.call("GXSetDispCopyDst", {640, 480});
  m.call("GXSetDispCopyFrame2Field", {2});
  m.call("GXSetCopyClamp", {3});
  m.call("GXSetDispCopyGamma", {1});
  // Drops what the setters wrote, so that the comparison sees the trigger's words alone.
  m.clear_written();
  m.call("GXCopyDisp", {kDest, 1});
  // The temporary words derive from the current ones: Z 0x17 | 0xF = 0x1F, blend 0x4A1 loses bit
  // 0, BP 0x43 loses bit 6. The trigger word gathers clamp 3, gamma 1 << 7, clear 1 << 11, field
  // mode 2 << 12 and the display bit 1 << 14, together 0x6883.
  EXPECT_EQ(m.written_commands(),
            cat(cat({"BP 4000001F", "BP 410004A0", "BP 43000000"}, copy),
                {"BP 52006883", "BP 40000017", "BP 410004A1", "BP 43000040"}));
}

TEST(CopyNatives, TextureCopies) {
  // The origin packs as 464 << 10 | 576 = 0x74240. A word's top byte selects its register, so an
  // unset stride must still carry 0x4D; a bare zero word would land in BP 0x00.
  expect_words({
      {"RGBA8 64 x 64 from the EFB's corner",
       {{"GXSetTexCopySrc", {576, 464, 64, 16}}, {"GXSetTexCopyDst", {64, 16, 6, 0}}, {"GXCopyTex", {kDest, 0}}},
       {"BP 49074240", "BP 4A003C3F", "BP 4D000020", "BP 4B020000", "BP 52010060"}},
      {"the whole 1024 x 1024 rectangle; a stride never set is still BP 0x4D, never gen mode",
       {{"GXSetTexCopySrc", {0, 0, 1024, 1024}}, {"GXCopyTex", {kDest, 0}}},
       {"BP 49000000", "BP 4A0FFFFF", "BP 4D000000", "BP 4B020000", "BP 52000000"}},
      {"a copy before any setter", {{"GXCopyDisp", {kDest, 0}}},
       {"BP 49000000", "BP 4A000000", "BP 4D000000", "BP 4B020000", "BP 52004000"}},
      {"a depth copy while the EFB holds colour: Z24 around it",
       {{"GXSetTexCopySrc", {0, 0, 64, 64}}, {"GXSetTexCopyDst", {64, 64, 0x11, 0}}, {"GXCopyTex", {kDest, 0}}},
       {"BP 43000003", "BP 49000000", "BP 4A00FC3F", "BP 4D000008", "BP 4B020000", "BP 52010010", "BP 43000000"}},
      {"a clearing texture copy",
       {{"GXSetTexCopySrc", {0, 0, 8, 8}}, {"GXSetTexCopyDst", {8, 8, 1, 1}}, {"GXCopyTex", {kDest, 1}}},
       {"BP 4000000F", "BP 41000000", "BP 49000000", "BP 4A001C07", "BP 4D000001", "BP 4B020000", "BP 52018A10",
        "BP 40000000", "BP 41000000"}},
  });

  struct Stride {
    uint32_t width, format, stride;
  };
  // A stride is the number of tiles across, rounded up, times the 32-byte blocks per tile: 640 / 4
  // = 160, doubled to 320 for RGBA8.
  const Stride strides[] = {
      {640, 6, 320},   // RGBA8: 4-wide tiles, two halves
      {1, 6, 2},       // one texel still takes a tile
      {0, 6, 2},       // width 0 counts as 1
      {640, 4, 160},   // RGB565: 4-wide tiles
      {640, 1, 80},    // I8: 8-wide tiles
      {1024, 39, 128},  // copy format 39: 8-wide tiles
      {640, 0x16, 320},  // Z24X8 (bit 4): RGBA8's layout
      {640, 60, 160},
      {640, 61, 640},  // past the table: 1-wide
      {0x10020, 1, 4},  // the width's upper half is ignored
  };
  for (const Stride& s : strides) {
    GxMachine m;
    m.init();
    m.call("GXSetTexCopyDst", {s.width, 1, s.format, 0});
    EXPECT_EQ(m.g.state.texture_copy.stride, 0x4D000000u | s.stride) << s.width << " " << s.format;
    // Bit 4 of the format marks depth: 0x16 and 60 (0x3C) have it, 39 (0x27) does not.
    EXPECT_EQ(m.g.state.texture_copy_is_depth, (s.format >> 4) & 1) << s.format;
  }
}

TEST(CopyNatives, VerticalScaleAndItsLineCount) {
  struct Case {
    float scale;
    uint32_t height;
    const char* word;
    uint32_t lines;
    bool scaled;
  };
  // The word holds s = 256 / scale, so 2.0 gives 128. The line count is (height - 1) * 256 / s,
  // rounded down, plus 1: 479 * 256 / 128 + 1 = 959.
  const Case cases[] = {
      {1.0f, 480, "BP 4E000100", 480, false},
      {2.0f, 480, "BP 4E000080", 959, true},
      {0.5f, 480, "BP 4E000000", 0, true},  // 512 does not fit the 9-bit field
      {1.28f, 475, "BP 4E0000C8", 608, true},  // s = 200, 475 divisible by 25: one line more
      {1.28f, 474, "BP 4E0000C8", 606, true},
      {1.28f, 1000, "BP 4E0000C8", 1024, true},  // at most 1024
  };
  for (const Case& c : cases) {
    GxMachine m;
    m.init();
    // The height goes in before the scale because the returned line count depends on it.
    m.call("GXSetDispCopySrc", {0, 0, 640, c.height});
    m.clear_written();
    m.call("GXSetDispCopyYScale", {}, {double(c.scale)});
    EXPECT_EQ(m.written_commands(), Lines{c.word}) << c.scale;
    EXPECT_EQ(m.r.gpr[3], c.lines) << c.scale << " " << c.height;
    EXPECT_EQ(field(m.g.state.display_copy.control, 10, 1), uint32_t(c.scaled)) << c.scale;
  }
}

TEST(CopyNatives, ClearColourFilterAndBoundingBox) {
  // Consecutive byte values show where each one ends up in the packed words.
  auto memory = [](GxMachine& m) {
    m.ram().write32(kColor, 0x01020304);
    for (uint32_t i = 0; i < 24; ++i) m.ram().write8(kPattern + i, uint8_t(i + 1));
    for (uint32_t i = 0; i < 7; ++i) m.ram().write8(kFilter + i, uint8_t(i + 1));
  };
  // Filter bytes take 6 bits each: 1 | 2 << 6 | 3 << 12 | 4 << 18 = 0x103081. Pattern bytes keep
  // their low 4 bits, so 16 shows as 0. The fixed filter words hold the weights 21, 22 and 21,
  // which add up to 64.
  expect_words(
      {
          {"clear colour and depth", {{"GXSetCopyClear", {kColor, 0x123456}}},
           {"BP 4F000401", "BP 50000203", "BP 51123456"}},
          {"no antialiasing, no vertical filter: the fixed words", {{"GXSetCopyFilter", {0, kPattern, 0, kFilter}}},
           {"BP 01666666", "BP 02666666", "BP 03666666", "BP 04666666", "BP 53595000", "BP 54000015"}},
          {"the sample pattern and the filter", {{"GXSetCopyFilter", {1, kPattern, 1, kFilter}}},
           {"BP 01654321", "BP 02CBA987", "BP 03210FED", "BP 04876543", "BP 53103081", "BP 54007185"}},
          {"bounding box", {{"GXClearBoundingBox", {}}}, {"BP 550003FF", "BP 560003FF"}},
      },
      memory);
}

}  // namespace
}  // namespace zarn::gx
