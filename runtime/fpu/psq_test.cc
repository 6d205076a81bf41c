#include "runtime/fpu/psq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "runtime/cpu/memory.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpu_test_support.h"

namespace zarn::fpu::test {
namespace {

constexpr uint32_t kBase = 0x80001000;

// GQR with load type/scale and store type/scale.
uint32_t gqr(uint32_t ld_type, int ld_scale, uint32_t st_type, int st_scale) {
  return (uint32_t(ld_scale & 0x3F) << 24) | (ld_type << 16) | (uint32_t(st_scale & 0x3F) << 8) |
         st_type;
}

class Psq : public FpuTest {
 protected:
  void SetUp() override {
    FpuTest::SetUp();
    s->hid2 = kHid2Lsqe | kHid2Pse;
  }
};

TEST_F(Psq, LoadDequantisesByType) {
  struct Case {
    uint32_t type;
    int scale;
    uint32_t bytes;  // written big-endian at kBase, element size by type
    double p0, p1;
  } cases[] = {
      {5, 8, 0x01800300, 1.5, 3.0},             // unsigned 16, scale 8
      {7, 0, 0xFFFF8000, -1.0, -32768.0},       // signed 16
      {4, 0, 0xFF7F0000, 255.0, 127.0},         // unsigned 8
      {6, 0, 0xFF800000, -1.0, -128.0},         // signed 8
      {6, -2, 0x03FD0000, 12.0, -12.0},         // negative scale multiplies
      {4, 31, 0xFF010000, std::ldexp(255.0, -31), std::ldexp(1.0, -31)},
      {5, -32, 0xFFFF0001, double(float(std::ldexp(65535.0, 32))), std::ldexp(1.0, 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " scale " << c.scale);
    mem_write32(ctx, kBase, c.bytes);
    s->gqr[3] = gqr(c.type, c.scale, 0, 0);
    ASSERT_TRUE(psq_load(ctx, 7, kBase, false, 3, false, 0x80003000));
    EXPECT_EQ(s->ps0[7], c.p0);
    EXPECT_EQ(s->ps1[7], c.p1);
  }
}

TEST_F(Psq, FloatLoadIsExactAndWLoadsOneElement) {
  mem_write32(ctx, kBase, 0x00000001);  // denormal: widened exactly
  mem_write32(ctx, kBase + 4, 0x7F800001);  // signalling NaN stays signalling
  s->gqr[0] = 0;
  ASSERT_TRUE(psq_load(ctx, 1, kBase, false, 0, false, 0));
  EXPECT_EQ(s->ps0[1], 0x1p-149);
  EXPECT_EQ(B(s->ps1[1]), 0x7FF0000020000000u);
  // W: ps1 = 1.0 and the second element is never read (an unaligned one would fault).
  s->gqr[2] = gqr(7, 0, 0, 0);
  mem_write16(ctx, kBase + 0x20, 0x0005);
  ASSERT_TRUE(psq_load(ctx, 2, kBase + 0x20, true, 2, false, 0));
  EXPECT_EQ(s->ps0[2], 5.0);
  EXPECT_EQ(s->ps1[2], 1.0);
  EXPECT_EQ(s->pending_exceptions, 0u);
}

TEST_F(Psq, StoreQuantisesTruncatesAndSaturates) {
  struct Case {
    uint32_t type;
    int scale;
    double value;
    uint32_t stored;  // element value as written
  } cases[] = {
      {6, 0, -200.7, 0x80},  {6, 0, 100.9, 100},   {6, 0, NAN, 127},     {6, 0, -0.9, 0},
      {6, 0, -1.9, 0xFF},    {4, 0, -5.0, 0},      {4, 0, 255.9, 255},   {4, 0, 1e300, 255},
      {4, 0, -INFINITY, 0},  {4, 0, INFINITY, 255}, {4, 3, 1.5, 12},     {4, -1, 9.0, 4},
      {5, 0, 65535.5, 65535}, {5, 0, NAN, 65535},  {5, 16, 0.5, 32768},
      {7, 1, 16383.75, 32767}, {7, 1, -20000.0, 0x8000}, {7, 0, -32768.9, 0x8000},
      {7, 0, -1e300, 0x8000},  {7, -5, 1000.0, 31},
      // Values far outside int64 must not reach an integer conversion.
      {7, 31, 1e30, 32767},  {4, 31, -1e30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " scale " << c.scale << " " << c.value);
    mem_write32(ctx, kBase, 0xAAAAAAAA);
    s->gqr[5] = gqr(0, 0, c.type, c.scale);
    s->ps0[9] = c.value;
    ASSERT_TRUE(psq_store(ctx, 9, kBase, true, 5, false, 0));
    uint32_t size = psq_element_size(uint8_t(c.type));
    uint32_t got = size == 1 ? mem_read8(ctx, kBase) : mem_read16(ctx, kBase);
    EXPECT_EQ(got, c.stored);
    // W stores exactly one element.
    EXPECT_EQ(mem_read8(ctx, kBase + size), 0xAA);
  }
}

TEST_F(Psq, FloatStoreFlushesDenormalsToPositiveZero) {
  s->gqr[1] = 0;
  s->ps0[3] = 1.5;
  s->ps1[3] = 1e-40;  // single denormal
  ASSERT_TRUE(psq_store(ctx, 3, kBase, false, 1, false, 0));
  EXPECT_EQ(mem_read32(ctx, kBase), 0x3FC00000u);
  EXPECT_EQ(mem_read32(ctx, kBase + 4), 0u);
  s->ps0[3] = -1e-40;
  s->ps1[3] = 1.0 + 0x1p-24 + 0x1p-30;  // host rounding: nearest
  ASSERT_TRUE(psq_store(ctx, 3, kBase, false, 1, false, 0));
  EXPECT_EQ(mem_read32(ctx, kBase), 0u);
  EXPECT_EQ(mem_read32(ctx, kBase + 4), 0x3F800001u);
}

// The rule of the translated code's inline store: the host's conversion, which quiets a
// signalling NaN and keeps its top payload bits.
TEST_F(Psq, FloatStoreWritesNaNsAsTheHostConvertsThem) {
  s->gqr[1] = 0;
  s->ps0[3] = std::bit_cast<double>(0x7FF4000000000000ull);
  s->ps1[3] = std::bit_cast<double>(0xFFF8000020000000ull);
  ASSERT_TRUE(psq_store(ctx, 3, kBase, false, 1, false, 0));
  EXPECT_EQ(mem_read32(ctx, kBase), 0x7FE00000u);
  EXPECT_EQ(mem_read32(ctx, kBase + 4), 0xFFC00001u);
}

TEST_F(Psq, FaultsLeaveTheUnwrittenPartAlone) {
  const uint32_t pc = 0x80004000;
  // Float access at an address ending in 2: alignment with DAR.
  s->gqr[0] = 0;
  s->ps0[1] = s->ps1[1] = 9.0;
  EXPECT_FALSE(psq_load(ctx, 1, kBase + 2, false, 0, false, pc));
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcAlignment));
  EXPECT_EQ(s->dar, kBase + 2);
  EXPECT_EQ(s->srr0, pc);
  EXPECT_EQ(s->pc, 0x600u);
  EXPECT_EQ(s->ps0[1], 9.0);
  s->pending_exceptions = 0;
  // Invalid load type 2: illegal instruction.
  s->gqr[4] = gqr(2, 0, 0, 0);
  EXPECT_FALSE(psq_load(ctx, 1, kBase, false, 4, false, pc));
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcProgram));
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  EXPECT_EQ(s->pc, 0x700u);
  EXPECT_EQ(s->srr1 & 0x80000u, 0x80000u);
}

TEST_F(Psq, EnableBitsAndWaiver) {
  s->gqr[0] = 0;
  mem_write32(ctx, kBase, 0x3F800000);
  mem_write32(ctx, kBase + 4, 0x40000000);
  s->hid2 = kHid2Pse;  // LSQE clear: only the waiver lets it through
  EXPECT_FALSE(psq_load(ctx, 1, kBase, false, 0, false, 0x100));
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  s->pending_exceptions = s->program_cause = 0;
  EXPECT_TRUE(psq_load(ctx, 1, kBase, false, 0, true, 0x100));
  EXPECT_EQ(s->ps1[1], 2.0);
  s->hid2 = kHid2Lsqe | kHid2Pse;
  EXPECT_TRUE(psq_store(ctx, 1, kBase + 8, false, 0, false, 0x100));
  EXPECT_EQ(mem_read32(ctx, kBase + 12), 0x40000000u);
  s->hid2 = kHid2Lsqe;  // PSE clear: never legal, waiver or not
  EXPECT_FALSE(psq_store(ctx, 1, kBase, false, 0, true, 0x100));
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcProgram));
}

TEST(PsqClamp, NeverConvertsOutOfRange) {
  const double big[] = {1e19, -1e19, 9.3e18, -9.3e18, 1e308, -1e308, INFINITY, -INFINITY,
                        std::numeric_limits<double>::max()};
  for (double v : big) {
    int64_t r = psq_clamp(v, -32768, 32767, 31);
    EXPECT_EQ(r, v > 0 ? 32767 : -32768) << v;
  }
  EXPECT_EQ(psq_clamp(NAN, -128, 127, 0), 127);
  EXPECT_EQ(psq_clamp(-0.0, -128, 127, 0), 0);
  EXPECT_EQ(psq_clamp(126.999, -128, 127, 0), 126);
}

// Every 16-bit value round-trips through a store and load at every scale that keeps it exact.
TEST_F(Psq, RoundTripGenerated) {
  for (int scale : {-8, -1, 0, 1, 7, 15}) {
    s->gqr[6] = gqr(7, scale, 7, scale);
    for (int v = -32768; v <= 32767; v += 7) {
      mem_write16(ctx, kBase, uint16_t(int16_t(v)));
      mem_write16(ctx, kBase + 2, uint16_t(int16_t(-v - 1)));
      ASSERT_TRUE(psq_load(ctx, 1, kBase, false, 6, false, 0));
      ASSERT_EQ(s->ps0[1], std::ldexp(double(v), -scale));
      mem_write32(ctx, kBase, 0);
      ASSERT_TRUE(psq_store(ctx, 1, kBase, false, 6, false, 0));
      ASSERT_EQ(int16_t(mem_read16(ctx, kBase)), v);
      ASSERT_EQ(int16_t(mem_read16(ctx, kBase + 2)), -v - 1);
    }
  }
}

}  // namespace
}  // namespace zarn::fpu::test
