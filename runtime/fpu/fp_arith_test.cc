#include "runtime/fpu/fp_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpscr.h"
#include "runtime/fpu/fpu_test_support.h"

namespace zarn::fpu::test {
namespace {

constexpr uint64_t kOne = 0x3FF0000000000000, kTwo = 0x4000000000000000,
                   kThree = 0x4008000000000000, kPosInf = 0x7FF0000000000000,
                   kNegInf = 0xFFF0000000000000, kPosZero = 0, kQnanA = 0x7FF8000000000AAA,
                   kQnanB = 0x7FFC000000000BBB, kSnanA = 0x7FF0000000000AAA,
                   kSnanB = 0x7FF4000000000BBB, kDefaultNanBits = 0x7FF8000000000000,
                   kSentinel = 0x4045000000000000;  // 42.0: "not written"

using BinaryFn = void (*)(CpuContext*, uint32_t, uint32_t, uint32_t);

struct BinaryCase {
  const char* name;
  BinaryFn fn;
  bool single;
  uint32_t fpscr_in;
  uint64_t a, b;
  uint64_t result;  // kSentinel when the target must keep its value
  uint32_t fpscr_out;
};

class FpArith : public FpuTest {};

TEST_F(FpArith, BinaryOperationTable) {
  const BinaryCase cases[] = {
      // Single rounding marks the inexact sum; the double sum is exact and keeps FR/FI.
      {"fadds 1+2^-30", ppc_fadds, true, 0, kOne, 0x3E10000000000000, kOne, 0x82024000},
      {"fadd 1+2^-30", ppc_fadd, false, 0x60000, kOne, 0x3E10000000000000, 0x3FF0000000400000, 0x64000},
      {"fsub inf-inf", ppc_fsub, false, 0, kPosInf, kPosInf, kDefaultNanBits, 0xA0811000},
      {"fsub inf-inf VE", ppc_fsub, false, kVe, kPosInf, kPosInf, kSentinel, 0xE0800080},
      {"fadd inf+-inf", ppc_fadd, false, 0, kPosInf, kNegInf, kDefaultNanBits, 0xA0811000},
      {"fadd inf clears FR FI", ppc_fadd, false, 0x60000, kPosInf, kOne, kPosInf, 0x5000},
      {"fdiv 1/0", ppc_fdiv, false, 0, kOne, kPosZero, kPosInf, 0x84005000},
      {"fdiv 1/-0", ppc_fdiv, false, 0, kOne, 0x8000000000000000, kNegInf, 0x84009000},
      {"fdiv 1/0 ZE", ppc_fdiv, false, kZe, kOne, kPosZero, kSentinel, 0xC4000010},
      {"fdiv 0/0", ppc_fdiv, false, 0, kPosZero, kPosZero, kDefaultNanBits, 0xA0211000},
      {"fdiv inf/inf", ppc_fdiv, false, 0, kPosInf, kNegInf, kDefaultNanBits, 0xA0411000},
      // Infinity over zero is an exact infinity: no division by zero.
      {"fdiv inf/0", ppc_fdiv, false, 0, kPosInf, kPosZero, kPosInf, 0x5000},
      {"fdiv keeps FR FI", ppc_fdiv, false, 0x60000, kOne, kTwo, 0x3FE0000000000000, 0x64000},
      {"fmul inf*0", ppc_fmul, false, 0, kPosInf, kPosZero, kDefaultNanBits, 0xA0111000},
      {"fmul clears FR FI", ppc_fmul, false, 0x60000, kTwo, kThree, 0x4018000000000000, 0x4000},
      // NaN order: frA first, then frB; signalling operands raise VXSNAN and are quieted.
      {"fadd qnan qnan", ppc_fadd, false, 0, kQnanA, kQnanB, kQnanA, 0x11000},
      {"fadd 1 qnan", ppc_fadd, false, 0x60000, kOne, kQnanB, kQnanB, 0x11000},
      {"fadd 1 snan", ppc_fadd, false, 0, kOne, kSnanB, 0x7FFC000000000BBB, 0xA1011000},
      {"fadd snan qnan", ppc_fadd, false, 0, kSnanA, kQnanB, 0x7FF8000000000AAA, 0xA1011000},
      {"fadd qnan snan", ppc_fadd, false, 0, kQnanA, kSnanB, kQnanA, 0xA1011000},
      {"fadd snan VE", ppc_fadd, false, kVe, kSnanA, kOne, kSentinel, 0xE1000080},
      {"fmul qnan first", ppc_fmul, false, 0, kOne, kQnanB, kQnanB, 0x11000},
      // Single NaN results lose the payload below the single's fraction.
      {"fadds qnan", ppc_fadds, true, 0, kQnanA, kOne, kDefaultNanBits, 0x11000},
      {"fadds qnan B", ppc_fadds, true, 0, kOne, 0x7FFC000020000000, 0x7FFC000020000000, 0x11000},
      // frC of single multiplies is rounded to 25 bits first.
      // frC just below the rounding half becomes 1.0: the product is exact.
      {"fmuls frc rounds down", ppc_fmuls, true, 0, 0x3FF0000020000000, 0x3FF0000007FFFFFF,
       0x3FF0000020000000, 0x4000},
      {"fmuls rounds up", ppc_fmuls, true, 0, 0x3FF0000020000000, 0x3FF0000008000000,
       0x3FF0000040000000, 0x82064000},
      {"fmul double frc exact", ppc_fmul, false, 0, kOne, 0x3FF0000008000000, 0x3FF0000008000000, 0x4000},
      {"fadds overflow", ppc_fadds, true, 0, 0x47EFFFFFE0000000, 0x47EFFFFFE0000000, kPosInf, 0x82065000},
      {"fdivs 1/3", ppc_fdivs, true, 0, kOne, kThree, 0x3FD5555560000000, 0x82064000},
      {"fsubs 1-1", ppc_fsubs, true, 0x60000, kOne, kOne, kPosZero, 0x2000},
      {"fdivs 1/0", ppc_fdivs, true, 0, kOne, kPosZero, kPosInf, 0x84005000},
      {"fdivs inf/0", ppc_fdivs, true, 0, kNegInf, kPosZero, kNegInf, 0x9000},
      // Denormals: classified on the single range; NI flushes them to zero.
      {"fadds denormal", ppc_fadds, true, 0, 0x3730000000000000, kPosZero, 0x3730000000000000, 0x14000},
      {"fadds NI tiny", ppc_fadds, true, kNi, 0x3730000000000000, kPosZero, kPosZero, 0x2004},
      {"fsubs NI -tiny", ppc_fsubs, true, kNi, kPosZero, 0x3730000000000000, 0x8000000000000000, 0x12004},
      {"fadd double denormal", ppc_fadd, false, 0, 0x0000000000000010, kPosZero, 0x0000000000000010, 0x14000},
      {"fadd NI double denormal", ppc_fadd, false, kNi, 0x8000000000000010, 0x8000000000000000,
       0x8000000000000000, 0x12004},
      // The single rounding is nearest-even whatever RN says.
      {"fadds RN=1 still nearest", ppc_fadds, true, 1, kOne, 0x3E78000000000000, 0x3FF0000020000000, 0x82064001},
      {"fadds tie to even", ppc_fadds, true, 0, kOne, 0x3E70000000000000, kOne, 0x82024000},
      {"fadds XX already set", ppc_fadds, true, kXx, kOne, 0x3E10000000000000, kOne, 0x02024000},
      // One rounding of the exact value even where the double sum lands on a single tie.
      {"fadds tie made by double", ppc_fadds, true, 0, kOne, 0x3E70000000000001, 0x3FF0000020000000,
       0x82064000},
      {"fsubs tie made by double", ppc_fsubs, true, 0, kOne, 0x3E60000000000001, 0x3FEFFFFFE0000000,
       0x82024000},
      {"fadds denormal tie made by double", ppc_fadds, true, 0, 0x3690000000000000, 0x32D0000000000000,
       0x36A0000000000000, 0x82074000},
      // An inexact double sum that is itself a single is still inexact.
      {"fadds inexact in double", ppc_fadds, true, 0, 0x41E0000000000000, 0x0238779E20000000,
       0x41E0000000000000, 0x82024000},
      {"fmuls underflow to zero", ppc_fmuls, true, 0, 0x1628EA5A955649FC, 0x94DDE55B40000000,
       0x8000000000000000, 0x82032000},
      {"fmuls double overflow", ppc_fmuls, true, 0, 0x7E70000000000000, 0x7E70000000000000, kPosInf,
       0x82065000},
      {"fdivs inexact quotient", ppc_fdivs, true, 0, 0x4000000000000001, kTwo, kOne, 0x82024000},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    s->fpscr = c.fpscr_in;
    s->ps0[1] = D(c.a);
    s->ps0[2] = D(c.b);
    s->ps0[3] = s->ps1[3] = D(kSentinel);
    s->ps1[4] = D(kSentinel);
    c.fn(ctx, 3, 1, 2);
    EXPECT_EQ(B(s->ps0[3]), c.result) << std::hex << B(s->ps0[3]);
    EXPECT_EQ(s->fpscr, c.fpscr_out) << std::hex << s->fpscr;
    // Single forms write both elements; double forms only ps0.
    EXPECT_EQ(B(s->ps1[3]), c.single ? c.result : kSentinel);
  }
}

TEST_F(FpArith, FrspTable) {
  struct Case {
    uint32_t fpscr_in;
    uint64_t b, result;
    uint32_t fpscr_out;
  } cases[] = {
      {0, kSnanA, kDefaultNanBits, 0xA1011000},  // quieted; payload below bit 29 lost
      {kVe, kSnanA, kSentinel, 0xE1000080},
      {0x60000, kQnanB, 0x7FFC000000000000, 0x11000},
      {0, 0x3FF0000010000000, kOne, 0x82024000},              // halfway: to even, no FR
      {0, 0x3FF0000030000000, 0x3FF0000040000000, 0x82064000},  // halfway: to even, FR
      {0x60000, kPosInf, kPosInf, 0x65000},  // infinity leaves FR, FI, XX alone
      {0, 0x47F0000000000000, kPosInf, 0x82065000},  // 2^128 overflows
      {0, 0x36A0000000000000, 0x36A0000000000000, 0x14000},  // 2^-149 exact denormal
      {0, 0x3690000000000000, kPosZero, 0x82022000},          // 2^-150 ties to +0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.b);
    s->fpscr = c.fpscr_in;
    s->ps0[5] = D(c.b);
    s->ps0[6] = s->ps1[6] = D(kSentinel);
    ppc_frsp(ctx, 6, 5);
    EXPECT_EQ(B(s->ps0[6]), c.result) << std::hex << B(s->ps0[6]);
    EXPECT_EQ(B(s->ps1[6]), c.result);
    EXPECT_EQ(s->fpscr, c.fpscr_out) << std::hex << s->fpscr;
  }
}

TEST_F(FpArith, FusedMultiplyAddTable) {
  struct Case {
    const char* name;
    bool single, subtract, negate;
    uint32_t fpscr_in;
    uint64_t a, c, b;
    bool written;
    uint64_t result;
    uint32_t fpscr_out;
  } cases[] = {
      // One rounding: a x c + b where the unfused result would be 0.
      {"fmadd fused", false, false, false, 0, 0x3FF0000000400000, 0x3FEFFFFFFF800000, 0xBFF0000000000000,
       true, 0xBC30000000000000, 0x8000},
      {"fmsub", false, true, false, 0, kTwo, kThree, kOne, true, 0x4014000000000000, 0x4000},
      {"fnmadd", false, false, true, 0, kTwo, kThree, kOne, true, 0xC01C000000000000, 0x8000},
      {"fnmsub", false, true, true, 0, kTwo, kThree, kOne, true, 0xC014000000000000, 0x8000},
      // Halfway between two singles after the double rounding: the exact sum decides.
      {"fmadds half up", true, false, false, 0, 0x3FF0000010000000, kOne, 0x3C30000000000000, true,
       0x3FF0000020000000, 0x4000},
      {"fmadds half down", true, false, false, 0, 0x3FF0000010000000, kOne, 0xBC30000000000000, true,
       kOne, 0x4000},
      {"fmadds exact half", true, false, false, 0, 0x3FF0000010000000, kOne, kPosZero, true, kOne, 0x4000},
      {"fmadds RN=1 no correction", true, false, false, 1, 0x3FF0000010000000, kOne, 0x3C30000000000000,
       true, kOne, 0x4001},
      {"fmadds frc rounded", true, false, false, 0, 0x3FF0000020000000, 0x3FF0000008000000, kPosZero,
       true, 0x3FF0000040000000, 0x4000},
      {"fnmadds", true, false, true, 0, kTwo, kThree, kOne, true, 0xC01C000000000000, 0x8000},
      // NaN order A, B, C; a NaN result is never negated.
      {"nan order B before C", false, false, false, 0, kOne, kQnanA, kQnanB, true, kQnanB, 0x11000},
      {"nan A first", false, false, true, 0, kQnanA, kQnanB, kOne, true, kQnanA, 0x11000},
      {"snan C", false, false, false, 0, kOne, kSnanB, kOne, true, 0x7FFC000000000BBB, 0xA1011000},
      {"snan VE", false, false, false, kVe, kOne, kSnanB, kOne, false, 0, 0xE1000080},
      {"inf x 0", false, false, false, 0x60000, kPosInf, kPosZero, kOne, true, kDefaultNanBits, 0xA0111000},
      {"0 x inf", true, false, true, 0, kPosZero, kPosInf, kOne, true, kDefaultNanBits, 0xA0111000},
      {"inf - inf", false, true, false, 0, kPosInf, kOne, kPosInf, true, kDefaultNanBits, 0xA0811000},
      {"inf - inf VE", false, true, false, kVe, kPosInf, kOne, kPosInf, false, 0, 0xE0800080},
      {"inf operand clears FR FI", false, false, false, 0x60000, kPosInf, kTwo, kOne, true, kPosInf, 0x5000},
      {"finite keeps FR FI", false, false, false, 0x60000, kTwo, kThree, kOne, true, 0x401C000000000000,
       0x64000},
      {"single denormal class", true, false, false, 0, 0x3730000000000000, kOne, kPosZero, true,
       0x3730000000000000, 0x14000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->fpscr = c.fpscr_in;
    double out = D(kSentinel);
    EXPECT_EQ(ppc_fmadd(ctx, D(c.a), D(c.c), D(c.b), c.single, c.subtract, c.negate, &out), c.written);
    EXPECT_EQ(B(out), c.written ? c.result : kSentinel) << std::hex << B(out);
    EXPECT_EQ(s->fpscr, c.fpscr_out) << std::hex << s->fpscr;
  }
}

// Generated halfway cases: a carries 25 significant bits with the last one set, so a x 2^k is
// exactly halfway between two singles; a tiny b below double precision decides the direction.
TEST(FpFusedSingle, HalfwayCasesRoundOnce) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    uint64_t mant24 = rng() & 0xFFFFFF;  // 24 fraction bits...
    uint64_t abits = 0x3FF0000000000000 | (mant24 << 29) | (1ull << 28);  // ...plus the half bit
    int k = int(rng() % 40) - 20;
    double a = D(abits);
    double c = std::ldexp(1.0, k);
    double half = a * c;
    double tiny = std::ldexp(1.0, k - 60 - int(rng() % 200));
    bool up = rng() & 1;
    double b = up ? tiny : -tiny;
    double lo = double(float(std::nextafter(half, 0.0)));   // the single below
    double hi = double(float(std::nextafter(half, 1e300)));  // the single above
    ASSERT_EQ(fma_single(a, c, b, true), up ? hi : lo) << i;
    // Negative operands mirror the result.
    ASSERT_EQ(fma_single(-a, c, -b, true), up ? -hi : -lo) << i;
  }
}

// Random operands: the result equals the single rounding of the exact value, computed here in
// 113-bit binary128 (exact for these exponent ranges).
TEST(FpFusedSingle, RandomAgainstQuadPrecision) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    double a = std::ldexp(double(rng() >> 11) / 9007199254740992.0 + 1.0, int(rng() % 20) - 10);
    double c = D(B(std::ldexp(double(rng() >> 11) / 9007199254740992.0 + 1.0, int(rng() % 20) - 10)) &
                 ~0xFFFFFFFull);  // 25 significant bits as after frC rounding
    double b = std::ldexp(double(rng() >> 11) / 9007199254740992.0 + 1.0, int(rng() % 40) - 20);
    if (rng() & 1) b = -b;
    __float128 exact = __float128(a) * __float128(c) + __float128(b);
    float want = float(exact);
    ASSERT_EQ(B(fma_single(a, c, b, true)), B(double(want))) << i;
  }
}

TEST_F(FpArith, ConvertToIntegerTable) {
  struct Case {
    uint32_t fpscr_in;
    double x;
    bool toward_zero;
    bool written;
    uint64_t result;
    uint32_t fpscr_out;
  } cases[] = {
      {0, 2147483648.0, false, true, 0xFFF800007FFFFFFF, 0xA0000100},
      {0x60000, 2147483648.0, true, true, 0xFFF800007FFFFFFF, 0xA0000100},
      {kVe, 2147483648.0, false, false, 0, 0xE0000180},
      {0, -2147483649.0, false, true, 0xFFF8000080000000, 0xA0000100},
      {0, -2147483648.5, false, true, 0xFFF8000080000000, 0x82020000},  // ties to even, in range
      {0, -2147483648.5, true, true, 0xFFF8000080000000, 0x82020000},
      {0, 2147483647.5, false, true, 0xFFF800007FFFFFFF, 0xA0000100},   // rounds to 2^31
      {0, INFINITY, false, true, 0xFFF800007FFFFFFF, 0xA0000100},
      {0, -INFINITY, true, true, 0xFFF8000080000000, 0xA0000100},
      {0, D(kSnanA), false, true, 0xFFF8000080000000, 0xA1000100},
      {0, D(kQnanA), false, true, 0xFFF8000080000000, 0xA0000100},
      {0, -0.5, true, true, 0xFFF8000100000000, 0x82020000},
      {0, -0.0, false, true, 0xFFF8000100000000, 0},
      {0x60000, 5.0, false, true, 0xFFF8000000000005, 0},
      {0, 2.5, false, true, 0xFFF8000000000002, 0x82020000},
      {0, 3.5, false, true, 0xFFF8000000000004, 0x82060000},
      {0, -3.5, false, true, 0xFFF80000FFFFFFFC, 0x82060000},
      {1, 3.7, false, true, 0xFFF8000000000003, 0x82020001},
      {2, 1.1, false, true, 0xFFF8000000000002, 0x82060002},
      {3, -1.1, false, true, 0xFFF80000FFFFFFFE, 0x82060003},
      {3, 1.9, true, true, 0xFFF8000000000001, 0x82020003},  // fctiwz ignores RN
      {0x4000, 7.0, false, true, 0xFFF8000000000007, 0x4000},  // FPRF untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " rn " << (c.fpscr_in & 3) << " z " << c.toward_zero);
    s->fpscr = c.fpscr_in;
    uint64_t out = 0;
    EXPECT_EQ(ppc_fctiw(ctx, c.x, c.toward_zero, &out), c.written);
    EXPECT_EQ(out, c.written ? c.result : 0) << std::hex << out;
    EXPECT_EQ(s->fpscr, c.fpscr_out) << std::hex << s->fpscr;
  }
}

TEST_F(FpArith, CompareTable) {
  struct Case {
    uint32_t fpscr_in;
    double a, b;
    bool ordered;
    uint32_t code, fpscr_out;
  } cases[] = {
      {0, 1.0, 2.0, false, 8, 0x8000},
      {0, 2.0, 1.0, true, 4, 0x4000},
      {0, -0.0, 0.0, true, 2, 0x2000},
      {0x10000, 1.0, 1.0, false, 2, 0x12000},  // the FPRF C bit stays
      {0, D(kQnanA), 1.0, false, 1, 0x1000},
      {0, 1.0, D(kQnanA), true, 1, 0xA0081000},
      {0, D(kSnanA), 1.0, false, 1, 0xA1001000},
      {0, D(kSnanA), 1.0, true, 1, 0xA1081000},
      {kVe, 1.0, D(kSnanB), true, 1, 0xE1001080},
      {0, -INFINITY, INFINITY, true, 8, 0x8000},
  };
  for (uint32_t crf = 0; crf < 8; ++crf) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "crf " << crf << " " << c.a << " " << c.b);
      s->fpscr = c.fpscr_in;
      s->cr = 0x12345678;
      ppc_fcmp(ctx, crf, c.a, c.b, c.ordered);
      uint32_t shift = 28 - 4 * crf;
      EXPECT_EQ(s->cr, (0x12345678u & ~(0xFu << shift)) | (c.code << shift));
      EXPECT_EQ(s->fpscr, c.fpscr_out) << std::hex << s->fpscr;
    }
  }
}

TEST_F(FpArith, RaiseAndSummary) {
  s->fpscr = kXe;
  ppc_fpscr_raise(ctx, kXx);
  EXPECT_EQ(s->fpscr, kFx | kFex | kXx | kXe);
  s->fpscr = kXx;  // already set: no new FX
  ppc_fpscr_raise(ctx, kXx);
  EXPECT_EQ(s->fpscr, kXx);
  s->fpscr = kVxCvi | kFex;  // stale FEX goes, VX appears
  ppc_fpscr_summary(ctx);
  EXPECT_EQ(s->fpscr, kVxCvi | kVx);
  s->fpscr = kVx | kVe;  // VX without an invalid bit is cleared
  ppc_fpscr_summary(ctx);
  EXPECT_EQ(s->fpscr, kVe);
}

}  // namespace
}  // namespace zarn::fpu::test
