// TEV and indirect natives: stage words from the SDK's operation table and from the inputs and
// operations (the compare operations branch), colour registers, konstant selections, swaps,
// orders from the channel table, the alpha compare and the indirect words.
#include <gtest/gtest.h>

#include "portable/testing/temp_dir.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"

namespace zarn::gx {
namespace {

using testing::expect_words;
using testing::GxMachine;
using Lines = std::vector<std::string>;

// Calls the natives by their SDK names on a test machine and compares the BP words they send, as
// text, with the expected ones. sdk_tables puts the operation table, the channel table and sample
// colours at these guest addresses and points the GX state's SDK addresses at the tables, so it
// must run before a call that reads them. Row tables check word sequences; kept state, stack
// arguments and the trace are checked on machines the tests build themselves. The regions do not
// overlap: 80 bytes of operations, 36 of channels, 12 of colours.
constexpr uint32_t kTevTables = 0x80300000, kChannelTable = 0x80300100, kColor = 0x80300200;

// The SDK's tables as the stand-in library has them.
void sdk_tables(GxMachine& m) {
  // In the order GXSetTevOp indexes them: five colour words for stage 0, five for the other
  // stages, then the same two groups for alpha.
  const uint32_t ops[20] = {0x0008F8AF, 0x0008A89F, 0x0008AC8F, 0x0008FFF8, 0x0008FFFA, 0x0008F80F, 0x0008089F,
                            0x00080C8F, 0x0008FFF8, 0x0008FFF0, 0x0008F2F0, 0x0008FFD0, 0x0008F2F0, 0x0008FFC0,
                            0x0008FFD0, 0x0008F070, 0x0008FF80, 0x0008F070, 0x0008FFC0, 0x0008FF80};
  for (uint32_t i = 0; i < 20; ++i) m.ram().write32(kTevTables + 4 * i, ops[i]);
  // Channel 6 maps to 7, the same code as no channel at all.
  const uint32_t channels[9] = {0, 1, 0, 1, 0, 1, 7, 5, 6};
  for (uint32_t i = 0; i < 9; ++i) m.ram().write32(kChannelTable + 4 * i, channels[i]);
  m.g.sdk.tev_op_tables = kTevTables;
  m.g.sdk.ras_channel_table = kChannelTable;
  m.ram().write32(kColor, 0x11223344);
  m.ram().write32(kColor + 4, 0xFF9C00C8);  // -100, 200 as 16-bit values
  m.ram().write32(kColor + 8, 0x012C0190);  // 300, 400
}

// Fields a row does not set are expected to be zero even where an earlier row wrote the same
// register, so each row counts on fresh state. Calls within one row share state, as the swap
// fields kept on stage 3 show. The operation 8 row passes bias 2 and scale 3, which must not reach
// the word.
TEST(TevNatives, StageWords) {
  expect_words(
      {
          {"modulate on stage 0", {{"GXSetTevOp", {0, 0}}}, {"BP C008F8AF", "BP C108F2F0"}},
          {"pass colour on stage 3 keeps the swap fields",
           {{"GXSetTevSwapMode", {3, 1, 1}}, {"GXSetTevOp", {3, 4}}},
           {"BP C7000005", "BP C608FFF0", "BP C708FF85"}},
          {"a mode past the table writes nothing", {{"GXSetTevOp", {1, 7}}}, {}},
          {"colour inputs", {{"GXSetTevColorIn", {2, 8, 9, 10, 15}}}, {"BP C40089AF"}},
          {"alpha inputs", {{"GXSetTevAlphaIn", {2, 4, 5, 6, 7}}}, {"BP C5009770"}},
          {"add with bias, scale, clamp and output", {{"GXSetTevColorOp", {0, 0, 1, 2, 1, 3}}}, {"BP C0E90000"}},
          {"subtract on alpha", {{"GXSetTevAlphaOp", {1, 1, 0, 0, 1, 1}}}, {"BP C34C0000"}},
          {"compare op 8: bias 3, scale 0", {{"GXSetTevColorOp", {0, 8, 2, 3, 0, 0}}}, {"BP C0030000"}},
          {"compare op 9: the op bit", {{"GXSetTevColorOp", {0, 9, 0, 0, 0, 0}}}, {"BP C0070000"}},
          {"compare op 14: scale 3", {{"GXSetTevColorOp", {0, 14, 0, 0, 0, 0}}}, {"BP C0330000"}},
          {"a stage past 15 is masked", {{"GXSetTevColorIn", {17, 1, 2, 3, 4}}}, {"BP C2001234"}},
      },
      sdk_tables);
}

// In the signed row, red -100 is 0x79C and alpha 400 is 0x190 from bit 12, which makes 0x19079C;
// green 200 and blue 300 make 0x0C812C.
TEST(TevNatives, ColourRegistersAndKonstantSelections) {
  expect_words(
      {
          {"register 1: red/alpha once, blue/green three times", {{"GXSetTevColor", {1, kColor}}},
           {"BP E2044011", "BP E3022033", "BP E3022033", "BP E3022033"}},
          {"konstant 0: bit 23, one blue/green write", {{"GXSetTevKColor", {0, kColor}}},
           {"BP E0844011", "BP E1822033"}},
          {"signed 10-bit register 0", {{"GXSetTevColorS10", {0, kColor + 4}}},
           {"BP E019079C", "BP E10C812C", "BP E10C812C", "BP E10C812C"}},
          {"colour selection of an odd stage", {{"GXSetTevKColorSel", {1, 0x0C}}}, {"BP F6030000"}},
          {"colour selection of an even stage", {{"GXSetTevKColorSel", {0, 6}}}, {"BP F6000060"}},
          {"alpha selection of an odd stage", {{"GXSetTevKAlphaSel", {3, 0x1C}}}, {"BP F7E00000"}},
          {"alpha selection of an even stage", {{"GXSetTevKAlphaSel", {2, 5}}}, {"BP F7000A00"}},
          {"swap modes", {{"GXSetTevSwapMode", {0, 2, 1}}}, {"BP C1000006"}},
          {"swap table 1", {{"GXSetTevSwapModeTable", {1, 0, 1, 2, 3}}}, {"BP F8000004", "BP F900000E"}},
      },
      sdk_tables);
}

// The stage counts send no word themselves, so their rows call __GXSetGenMode to flush gen mode.
// In the pair row the second word repeats stage 4's 0x0D5 below stage 5's fields.
TEST(TevNatives, OrdersAndStageCounts) {
  expect_words(
      {
          {"stage 0: coordinate 0, map 0, colour 0 alpha 0", {{"GXSetTevOrder", {0, 0, 0, 4}}}, {"BP 28000040"}},
          {"stage 1 without anything: channel code 7 in bits 12-21", {{"GXSetTevOrder", {1, 0xFF, 0xFF, 0xFF}}},
           {"BP 28380000"}},
          {"map 0x103: field 3, texturing off", {{"GXSetTevOrder", {2, 1, 0x103, 1}}}, {"BP 2900008B"}},
          {"a channel past the table is none", {{"GXSetTevOrder", {3, 9, 0xFF, 9}}}, {"BP 29380000"}},
          {"both stages of a pair", {{"GXSetTevOrder", {4, 2, 5, 5}}, {"GXSetTevOrder", {5, 3, 6, 6}}},
           {"BP 2A0000D5", "BP 2A3DE0D5"}},
          {"two TEV stages in gen mode", {{"GXSetNumTevStages", {2}}, {"__GXSetGenMode", {}}}, {"BP 00000400"}},
          {"one indirect stage in gen mode", {{"GXSetNumIndStages", {2}}, {"__GXSetGenMode", {}}},
           {"BP 00020000"}},
      },
      sdk_tables);
  // The enable mask, the kept map and the dirty bits do not show in the BP words, so they are read
  // from the state of a separate machine.
  GxMachine m;
  m.init();
  sdk_tables(m);
  m.call("GXSetTevOrder", {1, 5, 2, 4});
  // Stage 1 is bit 1 of the mask, hence 2.
  EXPECT_EQ(m.g.state.stage_coord_enable, 2u);
  EXPECT_EQ(m.g.state.stage_map[1], 2u);
  EXPECT_EQ(m.g.state.dirty & kDirtySuRegs, uint32_t(kDirtySuRegs));
  // Without a coordinate, the same stage must lose the bit it gained above.
  m.call("GXSetTevOrder", {1, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(m.g.state.stage_coord_enable, 0u);
}

TEST(TevNatives, AlphaCompareAndIndirectWords) {
  // No setup function is passed, since these natives read neither the tables nor the colours. In
  // the alpha compare row, 16 and 200 fill the low bytes as 0xC810, and compares 4 and 7 with
  // operation 1 make 0x7C above them.
  expect_words({
      {"alpha compare", {{"GXSetAlphaCompare", {4, 16, 1, 7, 200}}}, {"BP F37CC810"}},
      {"indirect scales of stage 1", {{"GXSetIndTexCoordScale", {1, 3, 4}}}, {"BP 25004300"}},
      {"indirect scales of stage 3", {{"GXSetIndTexCoordScale", {3, 2, 1}}}, {"BP 26001200"}},
      {"both stages of a register", {{"GXSetIndTexCoordScale", {0, 5, 6}}, {"GXSetIndTexCoordScale", {1, 7, 8}}},
       {"BP 25000065", "BP 25008765"}},
      {"no indirect stage 4", {{"GXSetIndTexCoordScale", {4, 1, 1}}}, {}},
  });
  // The ninth and tenth arguments from the caller's stack: level of detail and alpha selection.
  GxMachine m;
  m.init();
  // Written as a big-endian word, the 1 ends up at offset 11, the single byte the native reads.
  m.ram().write32(m.r.gpr[1] + 8, 1);
  m.ram().write32(m.r.gpr[1] + 12, 2);
  m.call("GXSetTevIndirect", {3, 1, 2, 3, 4, 5, 6, 1});
  // Register 0x13 is 0x10 plus stage 3. The low bits 0x939 hold indirect stage 1, format 2, bias
  // 3, alpha selection 2 and matrix 4.
  EXPECT_EQ(m.written_commands(), Lines{"BP 131EA939"});
}

TEST(TevNatives, TheColourTraceNamesEachCallWhenTheSettingBeginsWithOne) {
  struct Row {
    const char* value;
    bool on;
  };
  // Only the first character counts: "10" turns the trace on, " 1" does not. The null row leaves
  // the variable unset.
  const Row rows[] = {
      {"1", true},  {"1 and a longer text after it", true}, {"10", true}, {"0", false},
      {"", false},  {" 1", false},                          {nullptr, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    // Has to be in place before the first colour call, because the machine keeps the answer it
    // reads then. For the same reason each row builds a new machine.
    zarn::testing::EnvGuard trace("ZARN_GX_TEV_COLOR_TRACE", r.value);
    GxMachine m;
    m.init();
    sdk_tables(m);
    ::testing::internal::CaptureStderr();
    // The last argument is the return address, which the trace prints at the end of its line.
    m.call("GXSetTevColor", {2, kColor}, 0x80051230);
    m.call("GXSetTevKColor", {3, kColor}, 0x80051234);
    m.call("GXSetTevColorS10", {1, kColor + 4}, 0x80051238);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // GXSetTevColorS10 leaves no line even with the trace on, so three calls give two lines.
    EXPECT_EQ(err, r.on ? "TEVCOLOR C 2 11223344 80051230\nTEVCOLOR K 3 11223344 80051234\n" : "");
  }
}

}  // namespace
}  // namespace zarn::gx
