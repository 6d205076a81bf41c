/*
 * Runs the paired operations on a real context by register number and compares results mostly as
 * bit patterns, since == can't tell -0 from 0 or match a NaN. Fixed cases cover operand selection,
 * NaN priority, FPRF, aliasing, single rounding and the estimates. A random run then checks
 * multiply-subtract, multiply and sum against values computed in wider host arithmetic.
 */
#include "runtime/fpu/paired.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fp_estimate.h"
#include "runtime/fpu/fpscr.h"
#include "runtime/fpu/fpu_test_support.h"

namespace zarn::fpu::test {
namespace {

// kQnanA's payload lies in low bits that a single drops, so it ends up as kDefault. kSnanB has the
// lowest fraction bit a single keeps, which makes it recognisable after narrowing, and kQnanC
// stands out by its sign.
constexpr uint64_t kQnanA = 0x7FF8000000000AAA, kSnanB = 0x7FF4000020000000,
                   kQnanC = 0xFFFC000000000000, kDefault = 0x7FF8000000000000;

class Paired : public FpuTest {
 protected:
  void set(int r, double p0, double p1) {
    s->ps0[r] = p0;
    s->ps1[r] = p1;
  }
  void expect(int r, uint64_t p0, uint64_t p1) {
    EXPECT_EQ(B(s->ps0[r]), p0) << std::hex << B(s->ps0[r]);
    EXPECT_EQ(B(s->ps1[r]), p1) << std::hex << B(s->ps1[r]);
  }
};

TEST_F(Paired, ElementTable) {
  const double frc_half = D(0x3FF0000008000000);  // 1 + 2^-25 rounds to 1 + 2^-24
  // Registers: 1 = A, 2 = C, 3 = B, result in 4.
  auto setup = [&](double a0, double a1, double c0, double c1, double b0, double b1) {
    set(1, a0, a1);
    set(2, c0, c1);
    set(3, b0, b1);
  };
  setup(3.0, 5.0, frc_half, 2.0, 0.25, -0.5);
  // The exact product is 0.75 of a single's step above 3 and rounds up to 3 + 2^-22. With frC left
  // unrounded it would be 0.375 of a step and round down to 3.
  const double a0c0 = double(float(3.0 * (1 + 0x1p-24)));
  ppc_ps_muls0(ctx, 4, 1, 2);
  expect(4, B(a0c0), B(double(float(5.0 * (1 + 0x1p-24)))));
  ppc_ps_muls1(ctx, 4, 1, 2);
  expect(4, B(6.0), B(10.0));
  ppc_ps_mul(ctx, 4, 1, 2);
  expect(4, B(a0c0), B(10.0));
  ppc_ps_add(ctx, 4, 1, 3);
  expect(4, B(3.25), B(4.5));
  ppc_ps_sub(ctx, 4, 1, 3);
  expect(4, B(2.75), B(5.5));
  ppc_ps_sum0(ctx, 4, 1, 2, 3);  // A.ps0 + B.ps1, C.ps1
  expect(4, B(2.5), B(2.0));
  ppc_ps_sum1(ctx, 4, 1, 2, 3);  // C.ps0 rounded to single, A.ps0 + B.ps1
  expect(4, B(1.0), B(2.5));
  ppc_ps_madd(ctx, 4, 1, 2, 3, false, false);
  expect(4, B(double(float(3.0 * (1 + 0x1p-24) + 0.25))), B(9.5));
  // In ps1 this is -(5 x 2 - (-0.5)) = -10.5.
  ppc_ps_madd(ctx, 4, 1, 2, 3, true, true);  // ps_nmsub
  expect(4, B(-double(float(3.0 * (1 + 0x1p-24) - 0.25))), B(-10.5));
  ppc_ps_madds0(ctx, 4, 1, 2, 3);
  expect(4, B(double(float(3.0 * (1 + 0x1p-24) + 0.25))),
         B(double(float(5.0 * (1 + 0x1p-24) - 0.5))));
  ppc_ps_madds1(ctx, 4, 1, 2, 3);
  expect(4, B(6.25), B(9.5));
  ppc_ps_div(ctx, 4, 1, 3);
  expect(4, B(12.0), B(-10.0));
}

TEST_F(Paired, MultiplyByRoundedFrcBothElements) {
  // Unrounded, (1 + 2^-23)(1 + 2^-25) would round back to 1 + 2^-23.
  set(1, D(0x3FF0000020000000), D(0x3FF0000060000000));
  set(2, D(0x3FF0000008000000), 7.0);
  ppc_ps_muls0(ctx, 5, 1, 2);
  // With frC rounded, ps0 is 1 + 2^-23 + 2^-24 plus a tiny rest, just past halfway, so it goes up
  // to 1 + 2^-22. The 7.0 in C.ps1 must not take part.
  expect(5, 0x3FF0000040000000, 0x3FF0000080000000);
}

TEST_F(Paired, NanOrderAndNoExceptionBits) {
  s->fpscr = 0x60000 | kVe;  // enables and FR/FI untouched: paired ops raise nothing
  set(1, D(kQnanA), 1.0);
  set(2, D(kQnanC), D(kSnanB));
  set(3, D(kSnanB), INFINITY);
  ppc_ps_madd(ctx, 4, 1, 2, 3, false, true);  // ps0: A first; ps1: C is the only NaN
  // NaN results are never negated; payloads are cut to the single's fraction.
  expect(4, kDefault, 0x7FFC000020000000);
  // FPRF started at 0 and is the one field that changes, taking the class of the NaN in ps0.
  EXPECT_EQ(s->fpscr, 0x60000u | kVe | kFprfQnan);
  set(1, 1.0, INFINITY);
  set(3, D(kSnanB), -INFINITY);
  ppc_ps_add(ctx, 4, 1, 3);  // B's NaN quieted; inf + -inf is the default NaN
  expect(4, 0x7FFC000020000000, kDefault);
  set(2, 0.0, 0.0);
  set(1, INFINITY, 2.0);
  // Infinity times 0 is invalid and gives the default NaN, yet the check below finds no exception
  // bit.
  ppc_ps_mul(ctx, 4, 1, 2);
  expect(4, kDefault, 0);
  EXPECT_EQ(s->fpscr & ~kFprfMask, 0x60000u | kVe);
}

TEST_F(Paired, FprfFollowsPs0AsSingle) {
  set(1, 0x1p-140, -1.0);
  set(3, 0.0, 0.0);
  // 2^-140 is a normal double, so this fails if FPRF is classified against the double range.
  ppc_ps_add(ctx, 4, 1, 3);
  EXPECT_EQ(s->fpscr & kFprfMask, kFprfPosDenormal);
  set(1, -0.0, 1.0);
  set(3, -0.0, 1.0);
  ppc_ps_add(ctx, 4, 1, 3);
  EXPECT_EQ(s->fpscr & kFprfMask, kFprfNegZero);
  set(1, 3e38, 1.0);
  // 3e38 + 3e38 is finite as a double; the infinity appears when the sum is narrowed.
  ppc_ps_add(ctx, 4, 1, 1);  // overflows the single range
  EXPECT_EQ(B(s->ps0[4]), B(INFINITY));
  EXPECT_EQ(s->fpscr & kFprfMask, kFprfPosInf);
}

TEST_F(Paired, TargetMayAliasOperands) {
  set(1, 2.0, 3.0);
  ppc_ps_sum1(ctx, 1, 1, 1, 1);  // ps0 = C.ps0 = 2, ps1 = A.ps0 + B.ps1 = 5
  expect(1, B(2.0), B(5.0));
  set(1, 2.0, 3.0);
  // Were ps1 written before ps0 is computed, ps0 would read 12 as its C operand and give 2 x 12 +
  // 2 = 26.
  ppc_ps_madds1(ctx, 1, 1, 1, 1);  // 2*3+2, 3*3+3
  expect(1, B(8.0), B(12.0));
}

// Halfway cases per element: the correction applies to each slot under RN = 0 only.
TEST_F(Paired, MaddRoundsOncePerElement) {
  set(1, D(0x3FF0000010000000), D(0xBFF0000010000000));
  set(2, 1.0, 1.0);
  set(3, 0x1p-60, 0x1p-60);
  // 1 + 2^-24 lies halfway between two singles and 2^-60 is too small to survive in a double sum.
  // Rounded once, ps0 goes up to 1 + 2^-23, while in ps1 the addend pulls the magnitude below
  // halfway and leaves -1.
  ppc_ps_madd(ctx, 4, 1, 2, 3, false, false);
  expect(4, 0x3FF0000020000000, 0xBFF0000000000000);
  // RN is now nonzero, so ps0 is expected without the correction: 1.0.
  s->fpscr = 1;
  ppc_ps_madd(ctx, 4, 1, 2, 3, false, false);
  expect(4, 0x3FF0000000000000, 0xBFF0000000000000);
}

TEST_F(Paired, EstimatesPerElement) {
  set(1, 1.0, 0.0);
  // The estimate for 1.0 is 1 - 2^-13, not 1.
  ppc_ps_res(ctx, 2, 1);
  expect(2, 0x3FEFFF0000000000, B(INFINITY));
  set(1, 4.0, -1.0);
  ppc_ps_rsqrte(ctx, 2, 1);
  expect(2, B(double(float(D(0x3FDFFE8000000000)))), kDefault);
  set(1, INFINITY, -0.0);
  ppc_ps_rsqrte(ctx, 2, 1);
  expect(2, 0, B(-INFINITY));
  EXPECT_EQ(s->fpscr & ~kFprfMask, 0u);  // no ZX, no VXSQRT
  set(1, 2.0, D(0x4000000000000001));
  // ps1's operand is the next double above 2.0, so the input is no single but the result must be.
  ppc_ps_rsqrte(ctx, 2, 1);
  EXPECT_EQ(double(float(s->ps0[2])), s->ps0[2]);  // results are singles
  EXPECT_EQ(double(float(s->ps1[2])), s->ps1[2]);
}

// Random single operands: every element equals the single rounding of the exact result.
TEST_F(Paired, GeneratedAgainstQuadPrecision) {
  std::mt19937 rng(3);
  auto single = [&rng]() {
    // Magnitudes run from 2^-30 to 2^30, which keeps products and differences clear of overflow
    // and of single denormals.
    float f = std::ldexp(float(rng() & 0xFFFFFF) / 16777216.0f + 1.0f, int(rng() % 60) - 30);
    return double((rng() & 1) ? -f : f);
  };
  for (int i = 0; i < 50000; ++i) {
    double a0 = single(), a1 = single(), c0 = single(), c1 = single(), b0 = single(), b1 = single();
    set(1, a0, a1);
    set(2, c0, c1);
    set(3, b0, b1);
    ppc_ps_madd(ctx, 4, 1, 2, 3, true, false);
    ASSERT_EQ(B(s->ps0[4]), B(double(float(__float128(a0) * c0 - __float128(b0))))) << i;
    ASSERT_EQ(B(s->ps1[4]), B(double(float(__float128(a1) * c1 - __float128(b1))))) << i;
    ppc_ps_mul(ctx, 4, 1, 2);
    // Two 24-bit significands give at most 48 bits, which a double holds exactly, so the cast to
    // float is the one rounding.
    ASSERT_EQ(B(s->ps0[4]), B(double(float(a0 * c0)))) << i;
    ppc_ps_sum0(ctx, 4, 1, 2, 3);
    ASSERT_EQ(B(s->ps0[4]), B(double(float(a0 + b1)))) << i;
    ASSERT_EQ(B(s->ps1[4]), B(c1)) << i;
  }
}

}  // namespace
}  // namespace zarn::fpu::test
