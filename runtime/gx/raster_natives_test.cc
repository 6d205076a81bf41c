// Raster and pixel state natives: the words each writes, from the formulas of the SDK's own
// functions, with the rows where a formula branches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/gx/gx_test_support.h"

namespace zarn::gx {
namespace {

using testing::GxMachine;
using Lines = std::vector<std::string>;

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
  for (const Case& c : cases) EXPECT_EQ(float_to_u32(c.in), c.out) << c.in;
}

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
    m.clear_written();
    m.call("GXSetGPMetric", {c.m0, c.m1});
    EXPECT_EQ(m.written_commands(), c.words) << c.m0 << ", " << c.m1;
  }
  EXPECT_EQ(m.g.state.metric0, 34u);
  EXPECT_EQ(m.g.state.metric1, 21u);
}

TEST(GXPixModeSync, WritesThePeControlWordAndGXClearGPMetricWritesNothing) {
  GxMachine m;
  m.g.state.pe_control = 0x43000041;
  m.g.state.no_bp_since_xf = 1;
  m.call("GXPixModeSync");
  EXPECT_EQ(m.written_commands(), Lines{"BP 43000041"});
  EXPECT_EQ(m.g.state.no_bp_since_xf, 0);
  m.clear_written();
  m.g.stream.draw_open = true;
  m.g.stream.draw_end = m.g.stream.end() + 4;
  m.call("GXClearGPMetric");
  EXPECT_TRUE(m.written().empty());
  EXPECT_TRUE(m.g.stream.draw_open) << "no frame start";
}

}  // namespace
}  // namespace zarn::gx
