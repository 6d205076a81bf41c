#include "runtime/fpu/fp_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runtime/fpu/fpu_test_support.h"

namespace zarn::fpu::test {
namespace {

TEST(FpBits, LoadConversionTable) {
  struct Case {
    uint32_t w;
    uint64_t d;
  } cases[] = {
      {0x00000000, 0x0000000000000000}, {0x80000000, 0x8000000000000000},
      {0x3F800000, 0x3FF0000000000000}, {0xBF800000, 0xBFF0000000000000},
      {0x7F800000, 0x7FF0000000000000}, {0xFF800000, 0xFFF0000000000000},
      {0x7FC00000, 0x7FF8000000000000},
      {0x7F800001, 0x7FF0000020000000},  // signalling NaN stays signalling
      {0x00000001, 0x36A0000000000000},  // 2^-149 exactly
      {0x80400000, 0xB800000000000000},  // -2^-127
      {0x007FFFFF, 0x380FFFFFC0000000},  // largest denormal
      {0x00800000, 0x3810000000000000},  // smallest normal
      {0x7F7FFFFF, 0x47EFFFFFE0000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(B(extend_f32(c.w)), c.d) << std::hex << c.w;
  }
}

TEST(FpBits, StoreConversionTable) {
  struct Case {
    uint64_t d;
    uint32_t w;
  } cases[] = {
      {0x36A0000000000000, 0x00000001},  // 2^-149 becomes the smallest denormal
      {0x3690000000000000, 0x34800000},  // 2^-150 (exponent 873): truncated bits, no denormal
      {0x3800000000000000, 0x00400000},  // 2^-127
      {0x3810000000000000, 0x00800000},
      {0x3FF0000000000000, 0x3F800000},
      {0x3FF000001FFFFFFF, 0x3F800000},  // truncation, never rounding
      {0xBFF7FFFFF0000000, 0xBFBFFFFF},
      {0x7FF0000000000001, 0x7F800000},  // NaN payload below bit 29 is lost
      {0x7FF8000000000000, 0x7FC00000},
      {0x8000000000000000, 0x80000000},
      {0x47F0000000000000, 0x7F800000},  // 2^128: exponent bits wrap as the hardware does
      {0x3696000000000000, 0x34B00000},
      {0x36A8000000000000, 0x00000001},  // 1.5 x 2^-149 truncates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f64_to_f32(D(c.d)), c.w) << std::hex << c.d;
  }
}

// Every single pattern survives a load and a store; the load equals the host's exact widening
// for non-NaNs.
TEST(FpBits, SingleRoundTripGenerated) {
  std::mt19937 rng(1234);
  auto check = [](uint32_t w) {
    ASSERT_EQ(f64_to_f32(extend_f32(w)), w) << std::hex << w;
    float f = std::bit_cast<float>(w);
    if (!std::isnan(f)) {
      ASSERT_EQ(B(extend_f32(w)), B(double(f))) << std::hex << w;
    }
  };
  for (uint32_t e = 0; e < 256; ++e) {
    for (uint32_t frac : {0u, 1u, 2u, 0x400000u, 0x7FFFFFu, 0x2AAAAAu, 0x555555u}) {
      check((e << 23) | frac);
      check(0x80000000u | (e << 23) | frac);
    }
  }
  for (int i = 0; i < 200000; ++i) check(uint32_t(rng()));
}

TEST(FpBits, FrcRoundingTable) {
  struct Case {
    uint64_t in, out;
  } cases[] = {
      {0x3FF0000008000000, 0x3FF0000010000000},  // 1 + 2^-25 -> 1 + 2^-24 (half rounds up)
      {0x3FF0000007FFFFFF, 0x3FF0000000000000},  // below half rounds down
      {0x3FF0000018000000, 0x3FF0000020000000},  // half up in magnitude, not to even
      {0xBFF0000008000000, 0xBFF0000010000000},  // negative: away from zero
      {0x3FFFFFFFF8000000, 0x4000000000000000},  // carry into the exponent
      {0x7FF0000000000000, 0x7FF0000000000000},  // infinity unchanged
      {0x0000000000000000, 0x0000000000000000},
      {0x0000000001FFFFFF, 0x0000000001FFFFFF},  // denormal, highest bit 24: unchanged
      {0x0000000003000001, 0x0000000003000002},  // highest bit 25: round bit 0
      {0x000FFFFFFC000000, 0x0010000000000000},  // denormal carries into the normal range
      {0x000C000004100000, 0x000C000008000000},  // highest bit 51: round bit 26
  };
  for (const Case& c : cases) {
    EXPECT_EQ(B(round_frc(D(c.in))), c.out) << std::hex << c.in;
  }
}

TEST(FpBits, RoundHalfEvenTable) {
  struct Case {
    double in, out;
  } cases[] = {
      {0.5, 0.0},   {1.5, 2.0},    {2.5, 2.0},   {3.5, 4.0},   {-2.5, -2.0},
      {-3.5, -4.0}, {2.4999, 2.0}, {2.5001, 3.0}, {-0.5, -0.0}, {1e300, 1e300},
      {4503599627370497.0, 4503599627370497.0},  // above 2^52: already integral
      {-1e-300, -0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(B(round_half_even(c.in)), B(c.out)) << c.in;
  }
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""))));
}

}  // namespace
}  // namespace zarn::fpu::test

#include "runtime/fpu/fp_contract_probe.h"

namespace zarn::fpu::test {
namespace {

// (1 + 2^-30)(1 - 2^-30) - 1 is -2^-60 exactly; with two roundings the product is 1.0 and the
// sum 0. A fused result means -ffp-contract=off is missing (here or in the library).
TEST(FpBuildFlags, MultiplyAddIsNotContracted) {
  volatile double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30, c = -1.0;
  EXPECT_EQ(unfused_multiply_add(a, b, c), 0.0);
  double here = a * b + c;
  EXPECT_EQ(here, 0.0);
  EXPECT_EQ(std::fma(double(a), double(b), double(c)), -0x1p-60);
}

}  // namespace
}  // namespace zarn::fpu::test
