#include "runtime/fpu/fp_fast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/fpu/fpu_test_support.h"

// The context forms, as the translated code uses the value forms: the value form on the
// context's registers with its class settled into FPSCR, else the full function.
using zarn::fpu::fast::kNoClass;
using zarn::fpu::fast::settled;
#define ZARN_FAST_BINARY(name, slow, form, single)                                               \
  [[gnu::always_inline]] inline void name(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { \
    PpcState& s = ctx->state;                                                                    \
    double r, cls = kNoClass;                                                                    \
    if (zarn::fpu::fast::form(s.fpscr, cls, s.ps0[a & 31], s.ps0[b & 31], r)) [[likely]] {      \
      s.fpscr = settled(s.fpscr, cls);                                                           \
      s.ps0[d & 31] = r;                                                                         \
      if (single) s.ps1[d & 31] = r;                                                             \
      return;                                                                                    \
    }                                                                                            \
    slow(ctx, d, a, b);                                                                          \
  }
ZARN_FAST_BINARY(ppc_fadd_fast, ppc_fadd, fadd, false)
ZARN_FAST_BINARY(ppc_fsub_fast, ppc_fsub, fsub, false)
ZARN_FAST_BINARY(ppc_fmul_fast, ppc_fmul, fmul, false)
ZARN_FAST_BINARY(ppc_fdiv_fast, ppc_fdiv, fdiv, false)
ZARN_FAST_BINARY(ppc_fadds_fast, ppc_fadds, fadds, true)
ZARN_FAST_BINARY(ppc_fsubs_fast, ppc_fsubs, fsubs, true)
ZARN_FAST_BINARY(ppc_fmuls_fast, ppc_fmuls, fmuls, true)
ZARN_FAST_BINARY(ppc_fdivs_fast, ppc_fdivs, fdivs, true)
#undef ZARN_FAST_BINARY

[[gnu::always_inline]] inline void ppc_frsp_fast(CpuContext* ctx, uint32_t d, uint32_t b) {
  PpcState& s = ctx->state;
  double r, cls = kNoClass;
  if (zarn::fpu::fast::frsp(s.fpscr, cls, s.ps0[b & 31], r)) [[likely]] {
    s.fpscr = settled(s.fpscr, cls);
    s.ps0[d & 31] = r;
    s.ps1[d & 31] = r;
    return;
  }
  ppc_frsp(ctx, d, b);
}

// The multiply-add family, with ppc_fmadd's contract (false: do not write the target).
[[gnu::always_inline]] inline bool ppc_fmadd_fast(CpuContext* ctx, double a, double c, double b, bool single,
                                                  bool subtract, bool negate, double* out) {
  double cls = kNoClass;
  if (zarn::fpu::fast::fmadd(ctx->state.fpscr, cls, a, c, b, single, subtract, negate, *out)) [[likely]] {
    ctx->state.fpscr = settled(ctx->state.fpscr, cls);
    return true;
  }
  return ppc_fmadd(ctx, a, c, b, single, subtract, negate, out);
}

// `cr` is the caller's copy of CR, `pending` the class an earlier inline result left pending;
// NaN operands go through ppc_fcmp on the context, its FPSCR settled first.
[[gnu::always_inline]] inline void ppc_fcmp_fast(CpuContext* ctx, uint32_t crf, double a, double b, bool ordered,
                                                 uint32_t& cr, double pending = kNoClass) {
  PpcState& s = ctx->state;
  double cls = pending;
  if (zarn::fpu::fast::fcmp(s.fpscr, cls, cr, crf, a, b)) [[likely]] {
    s.fpscr = settled(s.fpscr, cls);
    return;
  }
  s.fpscr = settled(s.fpscr, pending);
  s.cr = cr;
  ppc_fcmp(ctx, crf, a, b, ordered);
  cr = s.cr;
}

[[gnu::always_inline]] inline bool ppc_fctiw_fast(CpuContext* ctx, double x, bool toward_zero, uint64_t* out) {
  if (zarn::fpu::fast::fctiw(ctx->state.fpscr, x, toward_zero, *out)) [[likely]] return true;
  return ppc_fctiw(ctx, x, toward_zero, out);
}

namespace zarn::fpu::test {
namespace {

// Operands around every edge of the inline range: zeros, single and double range limits,
// single midpoints and their neighbours, denormals, infinities, NaNs (one whose payload would
// carry into the sign under the frC rounding), values with more than single precision, and a
// double denormal with a single's significand (which the frC rounding keeps as it is).
const uint64_t kValues[] = {
    0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
    0x3FF8000000000000, 0x4008000000000000, 0x3FD5555555555555, 0x3E10000000000000,
    0x3FF0000000400000, 0x3FF0000010000000, 0x3FF0000010000001, 0x3FF000000FFFFFFF,
    0x3FF0000030000000, 0x3810000000000000, 0x380FFFFFFFFFFFFF, 0x3810000010000000,
    0x36A0000000000000, 0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x47EFFFFFEFFFFFFF,
    0xC7EFFFFFEFFFFFFF, 0x47F0000000000000, 0x7FEFFFFFFFFFFFFF, 0x0010000000000000,
    0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0x7FF4000000000001, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF,
    0x3FFFFFFFFFFFFFFF, 0x3FFFFFFFF8000000, 0x7E37E43C8800759C, 0x01A56E1FC2F8F359,
    0x3FF5555560000000, 0xC1DFFFFFFFC00000, 0x0008000020000000,
};
// FPSCR states: rounding modes, non-IEEE mode, each enable, sticky bits already set (with
// and without FX, XE enabled or not). Each has the VX and FEX summaries its bits imply: no
// writer of FPSCR leaves them otherwise, and the fast forms rely on it.
const uint32_t kFpscrs[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x80, 0x08, 0x10, 0x40, 0x20,
                            0x02000000, 0x00060000, 0xC20600F8, 0x000000FF, 0x42000008, 0xA2800002};

struct Snapshot {
  uint64_t ps0[4], ps1[4];
  uint32_t fpscr;
  bool ret = true;
  bool operator==(const Snapshot&) const = default;
};

std::string describe(const char* op, uint32_t fpscr, std::initializer_list<uint64_t> in) {
  std::string s = op;
  char b[40];
  std::snprintf(b, sizeof b, " fpscr %08X", fpscr);
  s += b;
  for (uint64_t v : in) {
    std::snprintf(b, sizeof b, " %016llX", static_cast<unsigned long long>(v));
    s += b;
  }
  return s;
}

class FpFast : public FpuTest {
 protected:
  void load(uint32_t fpscr, uint64_t a, uint64_t b, uint64_t c) {
    s->fpscr = fpscr;
    s->ps0[0] = D(0x4045000000000000);
    s->ps0[1] = D(a);
    s->ps0[2] = D(b);
    s->ps0[3] = D(c);
    for (int i = 0; i < 4; ++i) s->ps1[i] = D(0x4046000000000000 + i);
  }
  Snapshot snap(bool ret = true) {
    Snapshot n;
    for (int i = 0; i < 4; ++i) {
      n.ps0[i] = B(s->ps0[i]);
      n.ps1[i] = B(s->ps1[i]);
    }
    n.fpscr = s->fpscr;
    n.ret = ret;
    return n;
  }

  using Binary = void (*)(CpuContext*, uint32_t, uint32_t, uint32_t);
  // The inline form against the full function, with a separate target and with the target
  // being the first operand.
  void binary(const char* name, Binary fast, Binary slow, uint32_t fpscr, uint64_t a, uint64_t b) {
    for (uint32_t d : {0u, 1u}) {
      load(fpscr, a, b, 0);
      slow(ctx, d, 1, 2);
      Snapshot want = snap();
      load(fpscr, a, b, 0);
      fast(ctx, d, 1, 2);
      ASSERT_EQ(snap(), want) << describe(name, fpscr, {a, b}) << " d " << d;
    }
  }
  void madd(uint32_t fpscr, uint64_t a, uint64_t c, uint64_t b, bool single, bool sub, bool neg) {
    double out_slow = D(0x4045000000000000), out_fast = out_slow;
    load(fpscr, 0, 0, 0);
    bool r_slow = ppc_fmadd(ctx, D(a), D(c), D(b), single, sub, neg, &out_slow);
    s->ps0[0] = out_slow;
    Snapshot want = snap(r_slow);
    load(fpscr, 0, 0, 0);
    bool r_fast = ppc_fmadd_fast(ctx, D(a), D(c), D(b), single, sub, neg, &out_fast);
    s->ps0[0] = out_fast;
    ASSERT_EQ(snap(r_fast), want) << describe(single ? "fmadds" : "fmadd", fpscr, {a, c, b}) << " sub " << sub
                                  << " neg " << neg;
  }
  void all_binary(uint32_t fpscr, uint64_t a, uint64_t b) {
    binary("fadd", ppc_fadd_fast, ppc_fadd, fpscr, a, b);
    binary("fsub", ppc_fsub_fast, ppc_fsub, fpscr, a, b);
    binary("fmul", ppc_fmul_fast, ppc_fmul, fpscr, a, b);
    binary("fdiv", ppc_fdiv_fast, ppc_fdiv, fpscr, a, b);
    binary("fadds", ppc_fadds_fast, ppc_fadds, fpscr, a, b);
    binary("fsubs", ppc_fsubs_fast, ppc_fsubs, fpscr, a, b);
    binary("fmuls", ppc_fmuls_fast, ppc_fmuls, fpscr, a, b);
    binary("fdivs", ppc_fdivs_fast, ppc_fdivs, fpscr, a, b);
  }
};

TEST(FpFastPending, SettlingMergesTheClassOfThePendingResult) {
  const uint32_t before = 0x82011008;  // FX, XX, an old QNaN class, XE
  struct { double pending; uint32_t want; } cases[] = {
      {kNoClass, before},           {1.5, 0x82004008},         {-1.5, 0x82008008},
      {0.0, 0x82002008},            {-0.0, 0x82012008},        {std::ldexp(1.0, -1022), 0x82004008},
      {-std::ldexp(1.0, 1023), 0x82008008},
  };
  for (auto& c : cases) EXPECT_EQ(settled(before, c.pending), c.want) << c.pending;
  uint32_t f = before;
  double pending = -0.0;
  zarn::fpu::fast::settle(f, pending);
  EXPECT_EQ(f, 0x82012008u);
  EXPECT_EQ(settled(0x82004008, pending), 0x82004008u) << "nothing pending after settling";
}

TEST_F(FpFast, BinaryOperationsMatchTheFullFunctionsOnEdgeValues) {
  for (uint32_t fpscr : kFpscrs) {
    uint32_t recomputed = fpscr;
    summary(recomputed);
    ASSERT_EQ(recomputed, fpscr) << "a state no writer of FPSCR leaves";
  }
  for (uint32_t fpscr : kFpscrs)
    for (uint64_t a : kValues)
      for (uint64_t b : kValues) {
        all_binary(fpscr, a, b);
        if (HasFatalFailure()) return;
      }
}

TEST_F(FpFast, RoundToSingleMatchesTheFullFunction) {
  for (uint32_t fpscr : kFpscrs)
    for (uint64_t b : kValues)
      for (uint32_t d : {0u, 2u}) {
        load(fpscr, 0, b, 0);
        ppc_frsp(ctx, d, 2);
        Snapshot want = snap();
        load(fpscr, 0, b, 0);
        ppc_frsp_fast(ctx, d, 2);
        ASSERT_EQ(snap(), want) << describe("frsp", fpscr, {b}) << " d " << d;
      }
}

TEST_F(FpFast, MultiplyAddMatchesTheFullFunctionOnEdgeValues) {
  const uint32_t fpscrs[] = {0x0, 0x3, 0x84, 0x820600F8};
  for (uint32_t fpscr : fpscrs)
    for (uint64_t a : kValues)
      for (uint64_t c : kValues)
        for (uint64_t b : kValues)
          for (int form = 0; form < 8; ++form) {
            madd(fpscr, a, c, b, form & 1, form & 2, form & 4);
            if (HasFatalFailure()) return;
          }
}

TEST_F(FpFast, CompareMatchesTheFullFunction) {
  const uint32_t crs[] = {0x00000000, 0xFFFFFFFF, 0x5A5A5A5A};
  for (uint32_t fpscr : kFpscrs)
    for (uint64_t a : kValues)
      for (uint64_t b : kValues)
        for (uint32_t crf = 0; crf < 8; crf += 3)
          for (bool ordered : {false, true}) {
            uint32_t cr0 = crs[(crf + a + b) % 3];
            load(fpscr, 0, 0, 0);
            s->cr = cr0;
            ppc_fcmp(ctx, crf, D(a), D(b), ordered);
            uint32_t want_cr = s->cr;
            Snapshot want = snap();
            load(fpscr, 0, 0, 0);
            s->cr = cr0;
            uint32_t cr = cr0;  // the fast form works on the caller's copy of CR
            ppc_fcmp_fast(ctx, crf, D(a), D(b), ordered, cr);
            ASSERT_EQ(cr, want_cr) << describe(ordered ? "fcmpo" : "fcmpu", fpscr, {a, b}) << " crf " << crf;
            ASSERT_EQ(snap(), want) << describe(ordered ? "fcmpo" : "fcmpu", fpscr, {a, b}) << " crf " << crf;
          }
}

// A compare keeps FPRF's class bit: from FPSCR (a class with it, or without), or from the
// result an earlier inline form left pending (-0 has it, the others not).
TEST_F(FpFast, CompareKeepsTheClassBitOfWhatCameBefore) {
  using namespace zarn::fpu;
  const uint32_t fprfs[] = {0, kFprfNegDenormal, kFprfQnan, kFprfPosNormal, kFprfNegZero};
  const double pendings[] = {kNoClass, -0.0, 0.0, -2.5, 1.0};
  for (uint32_t fprf : fprfs)
    for (double pending : pendings)
      for (uint64_t a : kValues)
        for (uint64_t b : kValues)
          for (bool ordered : {false, true}) {
            const uint32_t fpscr = 0x42000008u | fprf;
            load(settled(fpscr, pending), 0, 0, 0);
            s->cr = 0x5A5A5A5Au;
            ppc_fcmp(ctx, 1, D(a), D(b), ordered);
            uint32_t want_cr = s->cr;
            Snapshot want = snap();
            load(fpscr, 0, 0, 0);
            uint32_t cr = 0x5A5A5A5Au;
            ppc_fcmp_fast(ctx, 1, D(a), D(b), ordered, cr, pending);
            ASSERT_EQ(cr, want_cr) << describe("fcmpu", fpscr, {a, b}) << " pending " << pending;
            ASSERT_EQ(snap(), want) << describe("fcmpu", fpscr, {a, b}) << " pending " << pending;
          }
}

TEST_F(FpFast, ConvertToIntegerMatchesTheFullFunction) {
  std::vector<uint64_t> values(std::begin(kValues), std::end(kValues));
  // Around the ends of the 32-bit range, halves and the smallest magnitudes.
  for (double v : {2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0, -2147483648.5, -2147483648.75,
                   -2147483649.0, 0.5, -0.5, 1.5, -1.5, 2.5, -0.0, 1e-310, 3.999999999})
    values.push_back(B(v));
  for (uint32_t fpscr : kFpscrs)
    for (uint64_t x : values)
      for (bool toward_zero : {false, true}) {
        uint64_t out_slow = 0x1234, out_fast = 0x1234;
        load(fpscr, 0, 0, 0);
        bool r_slow = ppc_fctiw(ctx, D(x), toward_zero, &out_slow);
        Snapshot want = snap(r_slow);
        load(fpscr, 0, 0, 0);
        bool r_fast = ppc_fctiw_fast(ctx, D(x), toward_zero, &out_fast);
        ASSERT_EQ(snap(r_fast), want) << describe("fctiw", fpscr, {x}) << " z " << toward_zero;
        ASSERT_EQ(out_fast, out_slow) << describe("fctiw", fpscr, {x}) << " z " << toward_zero;
      }
}

// Random operands with exponents clustered where the inline range ends, and significands
// that are often short (single values) or end on a single midpoint.
TEST_F(FpFast, RandomOperandsMatchTheFullFunctions) {
  std::mt19937_64 rng(20261219);
  const uint32_t exps[] = {0, 1, 0x36A, 0x380, 0x381, 0x382, 0x3F0, 0x3FF, 0x400, 0x47E, 0x47F, 0x7FE, 0x7FF};
  auto value = [&] {
    uint64_t sign = rng() & 1, e = exps[rng() % std::size(exps)];
    if (rng() % 4 == 0) e += (rng() % 16) - 8;
    uint64_t frac = rng() & 0x000FFFFFFFFFFFFFull;
    switch (rng() % 4) {
      case 0: frac &= ~0x1FFFFFFFull; break;                          // a single's significand
      case 1: frac = (frac & ~0x1FFFFFFFull) | 0x10000000ull; break;  // a single midpoint
      default: break;
    }
    return (sign << 63) | ((e & 0x7FF) << 52) | frac;
  };
  for (int i = 0; i < 20000; ++i) {
    uint32_t fpscr = kFpscrs[rng() % std::size(kFpscrs)];
    uint64_t a = value(), b = value(), c = value();
    all_binary(fpscr, a, b);
    madd(fpscr, a, c, b, rng() & 1, rng() & 1, rng() & 1);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zarn::fpu::test
