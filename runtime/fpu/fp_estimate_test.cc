/*
 * Checks the estimates in two ways: exact result and FPSCR bits for chosen operands through
 * ppc_fres and ppc_frsqrte, and relative error for random operands through the bare lookups. The
 * first needs the guest state of FpuTest, the second none. Special operands are covered only by
 * the first, since the lookups leave them to the ppc functions.
 */
#include "runtime/fpu/fp_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpscr.h"
#include "runtime/fpu/fpu_test_support.h"

namespace zarn::fpu::test {
namespace {

using EstimateFn = bool (*)(CpuContext*, double, double*);

// One call and its expected outcome, with doubles held as raw bits so that NaN payloads and the
// sign of zero count too. written is the expected return value; when it is false, result is
// ignored.
struct EstimateCase {
  const char* name;
  EstimateFn fn;
  uint32_t fpscr_in;
  uint64_t x;
  bool written;
  uint64_t result;
  uint32_t fpscr_out;
};

class FpEstimate : public FpuTest {};

// Expected values are the table formulas evaluated by hand at the first and last entries and
// at both ends of an entry's interpolation range.
TEST_F(FpEstimate, Table) {
  // Rows that start with 0x60000 have FR and FI set and show which paths clear them: fres of -1.0
  // keeps both (0x68000), fres of +0 drops them (0x84005000). Rows with kZe or kVe expect false,
  // yet with the exception flag set.
  const EstimateCase cases[] = {
      {"fres 1.0", ppc_fres, 0, 0x3FF0000000000000, true, 0x3FEFFF0000000000, 0x4000},
      {"fres 2-ulp", ppc_fres, 0, 0x3FFFFFFFFFFFFFFF, true, 0x3FE0001060000000, 0x4000},
      {"fres 2.0", ppc_fres, 0, 0x4000000000000000, true, 0x3FDFFF0000000000, 0x4000},
      {"fres entry 0 end", ppc_fres, 0, 0x3FF07FFFFFFFFFFF, true, 0x3FEF06FE00000000, 0x4000},
      {"fres entry 1 start", ppc_fres, 0, 0x3FF0800000000000, true, 0x3FEF070000000000, 0x4000},
      {"fres -1.0", ppc_fres, 0x60000, 0xBFF0000000000000, true, 0xBFEFFF0000000000, 0x68000},
      {"fres +0", ppc_fres, 0x60000, 0, true, 0x7FF0000000000000, 0x84005000},
      {"fres -0 ZE", ppc_fres, kZe, 0x8000000000000000, false, 0, 0xC4000010},
      {"fres snan", ppc_fres, 0, 0x7FF0000000000001, true, 0x7FF8000000000001, 0xA1011000},
      {"fres snan VE", ppc_fres, kVe | 0x60000, 0x7FF0000000000001, false, 0, 0xE1000080},
      {"fres qnan", ppc_fres, 0x60000, 0xFFF8000000000000, true, 0xFFF8000000000000, 0x11000},
      {"fres -inf", ppc_fres, 0x60000, 0xFFF0000000000000, true, 0x8000000000000000, 0x12000},
      {"fres tiny -> max single", ppc_fres, 0, 0x37E0000000000000, true, 0x47EFFFFFE0000000, 0x4000},
      {"fres denormal -> -max", ppc_fres, 0, 0x8000000000000001, true, 0xC7EFFFFFE0000000, 0x8000},
      {"fres huge -> 0", ppc_fres, 0, 0x4800000000000000, true, 0, 0x2000},
      {"fres smallest in range", ppc_fres, 0, 0x37F0000000000000, true, 0x47EFFF0000000000, 0x4000},
      {"frsqrte 1.0", ppc_frsqrte, 0, 0x3FF0000000000000, true, 0x3FEFFE8000000000, 0x4000},
      {"frsqrte 2.0", ppc_frsqrte, 0, 0x4000000000000000, true, 0x3FE69FA000000000, 0x4000},
      {"frsqrte 4.0", ppc_frsqrte, 0, 0x4010000000000000, true, 0x3FDFFE8000000000, 0x4000},
      {"frsqrte 2-ulp", ppc_frsqrte, 0, 0x3FFFFFFFFFFFFFFF, true, 0x3FE6A04B98000000, 0x4000},
      {"frsqrte min denormal", ppc_frsqrte, 0, 0x0000000000000001, true, 0x617FFE8000000000, 0x4000},
      {"frsqrte max denormal", ppc_frsqrte, 0, 0x000FFFFFFFFFFFFF, true, 0x5FE000082C000000, 0x4000},
      {"frsqrte half denormal", ppc_frsqrte, 0, 0x0008000000000000, true, 0x5FE69FA000000000, 0x4000},
      {"frsqrte max double", ppc_frsqrte, 0, 0x7FEFFFFFFFFFFFFF, true, 0x1FF000082C000000, 0x4000},
      {"frsqrte -1", ppc_frsqrte, 0x60000, 0xBFF0000000000000, true, 0x7FF8000000000000, 0xA0011200},
      {"frsqrte -inf VE", ppc_frsqrte, kVe, 0xFFF0000000000000, false, 0, 0xE0000280},
      {"frsqrte -denormal", ppc_frsqrte, 0, 0x8000000000000001, true, 0x7FF8000000000000, 0xA0011200},
      {"frsqrte -0", ppc_frsqrte, 0, 0x8000000000000000, true, 0xFFF0000000000000, 0x84009000},
      {"frsqrte +0 ZE", ppc_frsqrte, kZe, 0, false, 0, 0xC4000010},
      {"frsqrte +inf", ppc_frsqrte, 0x60000, 0x7FF0000000000000, true, 0, 0x2000},
      {"frsqrte snan", ppc_frsqrte, 0, 0xFFF0000000000001, true, 0xFFF8000000000001, 0xA1011000},
      {"frsqrte qnan", ppc_frsqrte, 0x60000, 0x7FF8000000000005, true, 0x7FF8000000000005, 0x11000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exception flags are sticky, so each row starts from its own FPSCR.
    s->fpscr = c.fpscr_in;
    // Starting from zero bits lets the check below notice a nonzero write by a refused operation.
    double out = 0.0;
    EXPECT_EQ(c.fn(ctx, D(c.x), &out), c.written);
    EXPECT_EQ(B(out), c.written ? c.result : 0) << std::hex << B(out);
    EXPECT_EQ(s->fpscr, c.fpscr_out) << std::hex << s->fpscr;
  }
}

// The tables promise about 12 correct bits over every entry; a wrong entry or index shows up.
TEST(FpEstimateAccuracy, GeneratedOverAllEntries) {
  // The fixed seed repeats the same operands on each run; 300000 draws give each of the 32 entries
  // about 9400.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300000; ++i) {
    uint64_t frac = rng() & 0x000FFFFFFFFFFFFFull;
    // 895 to 1148 are the exponents that fres_estimate looks up; outside them it returns the
    // largest single or zero, where the bound does not apply.
    uint64_t e = 895 + rng() % (1149 - 895);
    double x = D((e << 52) | frac);
    double r = fres_estimate(x);
    ASSERT_LT(std::fabs(r * x - 1.0), 1.0 / 4096) << std::hex << B(x);
    // The largest value is 2046, which leaves out infinities and NaNs.
    uint64_t e2 = rng() % 2047;  // denormals included
    double y = D((e2 << 52) | frac);
    // A zero fraction never gains a leading one, so frsqrte_estimate would not return.
    if (y == 0.0) continue;
    // Multiplying by the root measures the estimate's own relative error; squaring the estimate
    // would roughly double it.
    long double q = (long double)frsqrte_estimate(y) * sqrtl((long double)y);
    ASSERT_LT(fabsl(q - 1.0L), 1.0L / 4096) << std::hex << B(y);
  }
}

}  // namespace
}  // namespace zarn::fpu::test
