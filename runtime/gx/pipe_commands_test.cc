// The game's own BP writes through the pipe reaching the natives' GX state: the indirect order
// that the game's GXSetIndTexOrder writes, under the game's BP mask, split over stores as the
// game makes them, and never read out of another command or across what the natives wrote.
#include <gtest/gtest.h>

#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/gx/vertex_submission.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::GxMachine;
using Lines = std::vector<std::string>;

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kInitialOrder = 0x27000000;  // GXInit's: map 0, coordinate 0 for every stage

void pipe(GxMachine& m, uint8_t width, uint64_t value) { zarn_gx_gather_pipe_hook(&m.g.pipe, kPipe, width, value); }

TEST(PipeCommands, TheGamesIndirectOrderScalesItsCoordinateByItsMap) {
  zarn::testing::LogCapture log;  // the pipe writes outside a draw are reported
  GxMachine m;
  m.init();
  m.g.state.tex_image[1] = 0x89000000 | 7 << 10 | 15;  // map 1: 16 x 8
  m.g.state.tex_mode[1] = 0x85000001;                  // wrap S: repeat
  m.call("GXSetNumIndStages", {1});
  m.g.state.no_bp_since_xf = 1;
  // The game's GXSetIndTexOrder(stage 0, coordinate 1, map 1): the opcode byte, then the word.
  pipe(m, 1, 0x61);
  pipe(m, 4, 0x27000009);
  EXPECT_EQ(m.g.state.no_bp_since_xf, 0) << "a BP write came after the last XF write";
  m.call("__GXSetDirtyState");
  EXPECT_EQ(m.written_commands(), (Lines{"BP 27000009", "BP 3201000F", "BP 33000007", "BP 00010000"}));
}

// One step of a row: a pipe store of `width` bytes, or (width 0) the native `name`.
struct Step {
  uint8_t width;
  uint64_t value;
  const char* name = nullptr;
  std::vector<uint32_t> args = {};
};

TEST(PipeCommands, BpWritesOfTheGamesOwnReachTheIndirectOrder) {
  struct Row {
    const char* what;
    std::vector<Step> steps;
    uint32_t order;
  };
  const Row rows[] = {
      {"a byte, then the word", {{1, 0x61}, {4, 0x27000009}}, 0x27000009},
      {"byte by byte", {{1, 0x61}, {1, 0x27}, {1, 0x00}, {1, 0x00}, {1, 0x12}}, 0x27000012},
      {"one 8-byte store after no-operations", {{2, 0x0000}, {8, 0x0000006127000240}}, 0x27000240},
      {"after another BP write", {{1, 0x61}, {4, 0x41000123}, {1, 0x61}, {4, 0x27000009}}, 0x27000009},
      {"under the game's BP mask", {{1, 0x61}, {4, 0xFE00003F}, {1, 0x61}, {4, 0x27FFFFC9}}, 0x27000009},
      {"the mask holds for the next write only",
       {{1, 0x61}, {4, 0xFE00003F}, {1, 0x61}, {4, 0x41000000}, {1, 0x61}, {4, 0x27000240}},
       0x27000240},
      {"the bytes of another command are not a BP write", {{2, 0x0830}, {4, 0x61270000}, {1, 0x09}}, kInitialOrder},
      {"a native's commands end what the game left unfinished",
       {{1, 0x61}, {2, 0x2700}, {0, 0, "GXSetAlphaCompare", {4, 16, 1, 7, 200}}, {2, 0x0009}},
       kInitialOrder},
      // A draw of one 12-byte vertex: the store that completes it begins the game's next command.
      {"after a draw's vertices, in the store that ends them",
       {{0, 0, "GXBegin", {0xB8, 0, 1}}, {8, 0x0102030405060708}, {8, 0x090A0B0C61270000}, {1, 0x09}},
       0x27000009},
  };
  zarn::testing::LogCapture log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GxMachine m;
    m.init();
    m.g.state.vcd_low = kDescDirect << 9;
    m.g.state.vat_a[0] = 1 | 4 << 1;  // position XYZ f32: 12 bytes a vertex
    m.g.state.xf_flush_off = 1;
    for (const Step& step : row.steps) {
      if (step.width) {
        pipe(m, step.width, step.value);
        continue;
      }
      NativeFn fn = find_native(step.name);
      ASSERT_NE(fn, nullptr) << step.name;
      int r = 3;
      for (uint32_t a : step.args) m.r.gpr[r++] = a;
      zarn_native_run(m.ctx, fn, 0x80060000);
    }
    EXPECT_EQ(m.g.state.indirect_order, row.order);
    EXPECT_EQ(m.g.state.dirty & kDirtySuRegs, row.order == kInitialOrder ? 0u : uint32_t(kDirtySuRegs));
  }
}

}  // namespace
}  // namespace zarn::gx
