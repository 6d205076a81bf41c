// Raster and pixel state natives: the words each writes, from the formulas of the SDK's own
// functions, with the rows where a formula branches (fog's degenerate and clamped ranges among
// them), and the float conversion they share.
#include <gtest/gtest.h>

#include <limits>

#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/log/log_capture.h"
#include "runtime/os/scheduler.h"

namespace zarn::gx {
namespace {

using testing::expect_words;
using testing::GxMachine;
using Lines = std::vector<std::string>;

// Guest addresses for the test data, 0x100 bytes apart, so that the colour, the ten fog factors
// and the pixel format table do not overlap.
constexpr uint32_t kColor = 0x80300000, kTable = 0x80300100, kPixelTable = 0x80300200;

// Negative values and NaN of either sign become 0, fractions are cut off, and 2^32 or more
// saturates. 4294967040 is the largest float below 2^32, the last one that converts exactly.
TEST(FloatToU32, ClampsAndTruncates) {
  struct Case {
    float in;
    uint32_t out;
  };
  const Case cases[] = {
      {0.0f, 0},          {-0.0f, 0},          {-1.5f, 0},          {1.99f, 1},
      {256.0f, 256},      {4194319.0f, 4194319}, {4294967040.0f, 4294967040u}, {4294967296.0f, 0xFFFFFFFF},
      {1e30f, 0xFFFFFFFF}, {std::numeric_limits<float>::infinity(), 0xFFFFFFFF},
      {-std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // The input is streamed into the message so that a failing row can be told from the others.
  for (const Case& c : cases) EXPECT_EQ(float_to_u32(c.in), c.out) << c.in;
}

// A row holds a description, the calls to make and the register words expected in order; an empty
// list demands that nothing be written. Rows do not inherit state: the co-planar row expects
// 0x080000 with no cull bits, although the row listed before it sets both. Natives that defer
// their write are followed by __GXSetGenMode to make the state visible.
TEST(RasterNatives, GenModeLinesPointsScissorAndClip) {
  expect_words({
      {"cull front: the two bits swapped, written with gen mode", {{"GXSetCullMode", {1}}, {"__GXSetGenMode", {}}},
       {"BP 00008000"}},
      {"cull back", {{"GXSetCullMode", {2}}, {"__GXSetGenMode", {}}}, {"BP 00004000"}},
      {"cull all", {{"GXSetCullMode", {3}}, {"__GXSetGenMode", {}}}, {"BP 0000C000"}},
      {"cull mode alone writes nothing", {{"GXSetCullMode", {1}}}, {}},
      {"co-planar: the mask, then gen mode", {{"GXSetCoPlanar", {1}}}, {"BP FE080000", "BP 00080000"}},
      {"line width and its texture offset", {{"GXSetLineWidth", {12, 3}}}, {"BP 2203000C"}},
      {"point size and its texture offset", {{"GXSetPointSize", {8, 1}}}, {"BP 22080800"}},
      {"field mode keeps line and point size", {{"GXSetLineWidth", {12, 3}}, {"GXSetFieldMode", {1, 1}}},
       {"BP 2203000C", "BP 2243000C", "BP 0F000000", "BP 68000001", "BP 0F000000"}},
      {"texture offsets of coordinate 2", {{"GXEnableTexOffsets", {2, 1, 1}}}, {"BP 340C0000"}},
      {"scissor of the whole EFB", {{"GXSetScissor", {0, 0, 640, 480}}}, {"BP 20156156", "BP 213D5335"}},
      {"scissor inside it", {{"GXSetScissor", {10, 20, 100, 50}}}, {"BP 2016016A", "BP 211C319B"}},
      {"scissor box offset 0, 0", {{"GXSetScissorBoxOffset", {0, 0}}}, {"BP 5902ACAB"}},
      {"scissor box offset negative x", {{"GXSetScissorBoxOffset", {uint32_t(-20), 10}}}, {"BP 5902C0A1"}},
      {"clip mode: the whole word", {{"GXSetClipMode", {0x10001}}}, {"XF 1005 00010001"}},
      {"field mask odd only", {{"GXSetFieldMask", {1, 0}}}, {"BP 44000002"}},
  });
}

// The row on update and dither bits builds up one word over four calls: 0x08, then 0x18, then
// 0x1C, and the blend mode call of type 0 must leave 0x1C as it is. The subtract row uses the
// highest logic op, 0xF, to show that bits 12-15 are filled without touching the register number.
TEST(RasterNatives, BlendingAndTheZBuffer) {
  expect_words({
      {"blend", {{"GXSetBlendMode", {1, 4, 5, 0}}}, {"BP 410004A1"}},
      {"logic: bit 1", {{"GXSetBlendMode", {2, 0, 0, 3}}}, {"BP 41003002"}},
      {"subtract: bits 0 and 11", {{"GXSetBlendMode", {3, 1, 0, 0xF}}}, {"BP 4100F901"}},
      {"the update and dither bits stay",
       {{"GXSetColorUpdate", {1}}, {"GXSetAlphaUpdate", {1}}, {"GXSetDither", {1}}, {"GXSetBlendMode", {0, 0, 0, 0}}},
       {"BP 41000008", "BP 41000018", "BP 4100001C", "BP 4100001C"}},
      {"destination alpha", {{"GXSetDstAlpha", {1, 128}}}, {"BP 42000180"}},
      {"z mode", {{"GXSetZMode", {1, 3, 1}}}, {"BP 40000017"}},
      {"z before texturing", {{"GXSetZCompLoc", {1}}}, {"BP 43000040"}},
      {"an out-of-range function is masked to its field", {{"GXSetZMode", {1, 9, 0}}}, {"BP 40000003"}},
  });
}

// Functions 9 and 10 are cut to 1 and 2, giving 0x13 and 0x15, and source factor 12 is cut to 4.
// The second bad function is still masked but adds no message. Reports are counted by native and
// argument, so the blend mode message appears although the z mode one came first.
TEST(RasterNatives, ValuesOutOfRangeAreReportedOnceAndMaskedToTheirField) {
  GxMachine m;
  m.init();
  zarn::testing::LogCapture log;
  m.call("GXSetZMode", {1, 9, 1});
  m.call("GXSetZMode", {1, 10, 1});
  m.call("GXSetBlendMode", {1, 12, 5, 0});
  EXPECT_EQ(m.written_commands(), (Lines{"BP 40000013", "BP 40000015", "BP 410004A1"}));
  EXPECT_EQ(log.count("native GX: GXSetZMode: function 9 out of range"), 1);
  EXPECT_EQ(log.count("GXSetZMode"), 1) << "once per native and argument";
  EXPECT_EQ(log.count("native GX: GXSetBlendMode: source factor 12 out of range"), 1);
}

TEST(RasterNatives, PixelFormatsFromTheSdksTable) {
  // Puts a format table into guest RAM and points the state at it, in place of the lookup that
  // locate_sdk_state does in the SDK's code. Formats 4-6 share code 4, so the subtype in the
  // destination alpha word is what tells them apart.
  auto with_table = [](GxMachine& m) {
    const uint32_t codes[8] = {0, 1, 2, 3, 4, 4, 4, 5};
    for (uint32_t i = 0; i < 8; ++i) m.ram().write32(kPixelTable + 4 * i, codes[i]);
    m.g.sdk.pixel_format_table = kPixelTable;
  };
  expect_words(
      {
          {"RGB565 with z format 1", {{"GXSetPixelFmt", {2, 1}}}, {"BP 4300000A"}},
          {"the same formats twice write once", {{"GXSetPixelFmt", {2, 1}}, {"GXSetPixelFmt", {2, 1}}},
           {"BP 4300000A"}},
          {"RGB565 sets gen mode bit 9", {{"GXSetPixelFmt", {2, 1}}, {"__GXSetGenMode", {}}},
           {"BP 4300000A", "BP 00000200"}},
          {"YUV (Y8): the destination alpha subtype 0", {{"GXSetPixelFmt", {4, 0}}}, {"BP 43000004", "BP 42000000"}},
          {"YUV (U8): subtype 1", {{"GXSetPixelFmt", {5, 0}}}, {"BP 43000004", "BP 42000200"}},
          {"past the table: nothing", {{"GXSetPixelFmt", {9, 0}}}, {}},
      },
      with_table);
  // This machine has no format table set up. Format 9 has to be refused before the table is read,
  // and the refusal has to be reported.
  GxMachine m;
  zarn::testing::LogCapture log;
  m.init();
  m.call("GXSetPixelFmt", {9, 0});
  EXPECT_EQ(log.count("native GX: GXSetPixelFmt: pixel format 9 out of range"), 1);
}

TEST(RasterNatives, FogFromItsRange) {
  // The last byte, 0xFF, is the alpha and must not show up in the colour word.
  auto with_color = [](GxMachine& m) { m.ram().write32(kColor, 0x204060FF); };
  // Same final word in these rows, since neither the fog type nor the range affects the colour.
  const std::string color = "BP F2204060";
  // Expected words from the fog formulas in single precision (A and C as their top 20 bits,
  // B as a mantissa of 8388638 and a shift).
  expect_words(
      {
          {"perspective 10-50 over 1-100", {{"GXSetFog", {2, kColor}, {10, 50, 1, 100}}},
           {"BP EE03BCED", "BP EF40A58D", "BP F0000002", "BP F143E800", color}},
          {"perspective with B halved to its limit 1.0", {{"GXSetFog", {2, kColor}, {0.5, 2, 0.25, 0.5}}},
           {"BP EE03DAAA", "BP EF80001E", "BP F0000002", "BP F143EAAA", color}},
          {"perspective with B doubled: shift 0", {{"GXSetFog", {2, kColor}, {0, 10, -300, 100}}},
           {"BP EE0C0F00", "BP EF40000F", "BP F0000000", "BP F1400000", color}},
          {"a shift below 0 divides A by 0", {{"GXSetFog", {2, kColor}, {0, 10, -700, 100}}},
           {"BP EE0FF800", "BP EF40000F", "BP F000001F", "BP F1400000", color}},
          {"exponential fog type", {{"GXSetFog", {4, kColor}, {100, 1000, 10, 1000}}},
           {"BP EE03B37E", "BP EF40A58D", "BP F0000002", "BP F183DE38", color}},
          {"near equal to far: B 0.5 with its mantissa and shift", {{"GXSetFog", {2, kColor}, {0, 100, 5, 5}}},
           {"BP EE000000", "BP EF40000F", "BP F0000001", "BP F1400000", color}},
          {"start equal to end", {{"GXSetFog", {2, kColor}, {1, 1, 5, 9}}},
           {"BP EE000000", "BP EF40000F", "BP F0000001", "BP F1400000", color}},
          {"orthographic", {{"GXSetFog", {10, kColor}, {0, 2, 0, 4}}},
           {"BP EE040000", "BP EF000000", "BP F0000000", "BP F1500000", color}},
          {"orthographic, degenerate", {{"GXSetFog", {10, kColor}, {3, 3, 0, 4}}},
           {"BP EE000000", "BP EF000000", "BP F0000000", "BP F1500000", color}},
      },
      with_color);
}

// GXSetFog takes its colour pointer in r4; when the call has to claim the FPU from another
// context first, the switch's helpers take r4 and r5 for themselves, and the native must still
// read its own arguments.
TEST(RasterNatives, FogAfterAnFpuSwitchReadsItsOwnArguments) {
  GxMachine m;
  m.init();
  // The set-up puts the FPU in the hands of context 0x80210000 while 0x80200000 is current, so the
  // native cannot read its floats without a switch.
  m.os->native_active = true;
  m.os->vars.save_fpu = 0x80071000;
  m.os->vars.load_fpu = 0x80072000;
  m.ctx->native_exception_hook = os::native_exception_hook;
  m.ram().write32(lowmem::kCurrentContext, 0x80200000);
  m.ram().write32(lowmem::kFpuOwner, 0x80210000);
  m.ram().write32(kColor, 0x204060FF);
  // Floating point has to be off at this point, or the call might find nothing to claim and the
  // test would prove nothing.
  ASSERT_FALSE(m.r.msr & kMsrFp);
  m.call("GXSetFog", {2, kColor}, {10, 50, 1, 100});
  // Ownership has moved to the current context, which shows that the switch really took place.
  EXPECT_EQ(m.ram().read32(lowmem::kFpuOwner), 0x80200000u);
  // These are the words of the first perspective row above. A lost colour pointer or changed float
  // arguments would give other words.
  EXPECT_EQ(m.written_commands(),
            (Lines{"BP EE03BCED", "BP EF40A58D", "BP F0000002", "BP F143E800", "BP F2204060"}));
}

TEST(RasterNatives, FogRangeAdjustment) {
  // Writes the factors 1 to 10 as half-words, so a swapped or skipped factor shows in the expected
  // words. The registers take them in pairs, from 1 and 2 up to 9 and 10.
  auto with_table = [](GxMachine& m) {
    for (uint32_t i = 0; i < 10; ++i) m.ram().write16(kTable + 2 * i, uint16_t(i + 1));
  };
  // The disabled row passes 0x100, a nonzero argument whose low byte is zero. It must count as
  // off, leaving one word with the centre 0 + 342 = 0x156 and no enable bit.
  expect_words(
      {
          {"enabled: the ten factors, then the centre",
           {{"GXSetFogRangeAdj", {1, 320, kTable}}},
           {"BP E9002001", "BP EA004003", "BP EB006005", "BP EC008007", "BP ED00A009", "BP E8000696"}},
          {"disabled: the centre only", {{"GXSetFogRangeAdj", {0x100, 0, kTable}}}, {"BP E8000156"}},
      },
      with_table);
}

// A row's first words switch off what the row before it chose, so rows cannot be moved or removed
// without changing their neighbours. After 10 and 9, the row 11, 16 first clears the XF and CP
// registers, then writes 0x2300AE7F and code 8 as 0x80. Selections 35 and 23 turn nothing on, and
// so the last row starts with no clearing words.
TEST(GXSetGPMetric, SwitchesThePreviousCountersOffThenTheNewOnesOn) {
  struct Case {
    uint32_t m0, m1;
    Lines words;
  };
  // Each row follows the previous one on the same machine.
  const Case cases[] = {
      {34, 21, {"XF 1006 00000000", "BP 67000000", "XF 1006 00000021", "BP 67000021"}},
      {0, 0, {"XF 1006 00000000", "BP 67000000", "XF 1006 00000273", "BP 67000042"}},
      {9, 8, {"XF 1006 00000000", "BP 67000000", "XF 1006 000001CE", "BP 67000252"}},
      {10, 9, {"XF 1006 00000000", "BP 67000000", "XF 1006 00000153", "CP 20 00000020"}},
      {11, 16, {"XF 1006 00000000", "CP 20 00000000", "BP 2300AE7F", "CP 20 00000080"}},
      {26, 17, {"BP 23000000", "CP 20 00000000", "BP 2300AA7F"}},
      {27, 22, {"BP 23000000", "BP 2402C0C6"}},
      {33, 0, {"BP 24000000", "BP 2402C1AD", "BP 67000042"}},
      {35, 23, {"BP 24000000", "BP 67000000"}},
      {34, 21, {"XF 1006 00000021", "BP 67000021"}},
  };
  GxMachine m;
  for (const Case& c : cases) {
    // Drops the previous row's words but keeps the selections in the state, which the next call
    // needs.
    m.clear_written();
    m.call("GXSetGPMetric", {c.m0, c.m1});
    EXPECT_EQ(m.written_commands(), c.words) << c.m0 << ", " << c.m1;
  }
  // The last selections must be remembered, as the next call would start by switching them off.
  EXPECT_EQ(m.g.state.metric0, 34u);
  EXPECT_EQ(m.g.state.metric1, 21u);
}

TEST(GXPixModeSync, WritesThePeControlWordAndGXClearGPMetricWritesNothing) {
  GxMachine m;
  // The odd mix of bits shows that the word is sent as stored and not rebuilt from its fields.
  m.g.state.pe_control = 0x43000041;
  // Set beforehand so that the check below can see the BP write clear it.
  m.g.state.no_bp_since_xf = 1;
  m.call("GXPixModeSync");
  EXPECT_EQ(m.written_commands(), Lines{"BP 43000041"});
  EXPECT_EQ(m.g.state.no_bp_since_xf, 0);
  m.clear_written();
  // Sets up a draw that still lacks 4 bytes. A native that began with a frame start would not
  // leave it open, so the flag still being set proves the plain entry.
  m.g.stream.draw_open = true;
  m.g.stream.draw_end = m.g.stream.end() + 4;
  m.call("GXClearGPMetric");
  EXPECT_TRUE(m.written().empty());
  EXPECT_TRUE(m.g.stream.draw_open) << "no frame start";
}

}  // namespace
}  // namespace zarn::gx
