/*
 * Estimates 1/x and 1/sqrt(x) by choosing a base and step with the operand's leading bits and
 * interpolating linearly with the next ones. ppc_fres and ppc_frsqrte first take out zeros, NaNs,
 * infinities and, for the root, negative operands, which the lookups are not meant for. An
 * exception sets its FPSCR flag before the matching enable is tested, so a refused operation
 * leaves the flag behind but returns before the result class or out is written.
 */
#include "runtime/fpu/fp_estimate.h"

#include "runtime/cpu/cpu_context.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpscr.h"

namespace zarn::fpu {

const EstimateEntry kRsqrteTable[32] = {
    {27781120, -1384}, {24950784, -1267}, {22358016, -1165}, {19972096, -1077},
    {17768448, -999},  {15724544, -930},  {13819904, -869},  {12042240, -814},
    {10375168, -764},  {8810496, -720},   {7335936, -680},   {5945344, -643},
    {4628480, -609},   {3381248, -579},   {2197504, -550},   {1071104, -523},
    {67084288, -1956}, {63082496, -1792}, {59416576, -1648}, {56041472, -1522},
    {52924416, -1412}, {50032640, -1316}, {47341568, -1228}, {44826624, -1150},
    {42471424, -1082}, {40259584, -1018}, {38174720, -962},  {36204544, -910},
    {34344960, -862},  {32579584, -818},  {30904320, -778},  {29310976, -742},
};

const EstimateEntry kResTable[32] = {
    {8386560, 993}, {7878656, 935}, {7399936, 881}, {6948864, 832}, {6522880, 787},
    {6119936, 746}, {5738496, 708}, {5376000, 672}, {5031936, 639}, {4704768, 609},
    {4392960, 581}, {4096000, 554}, {3812352, 530}, {3540992, 507}, {3281920, 485},
    {3033600, 465}, {2795520, 446}, {2567168, 428}, {2348544, 411}, {2137600, 395},
    {1935360, 380}, {1740800, 366}, {1551872, 347}, {1374208, 347}, {1197056, 323},
    {1031680, 323}, {866304, 301},  {712192, 301},  {558080, 282},  {413696, 282},
    {269312, 264},  {134144, 262},
};

double fres_estimate(double x) {
  uint64_t b = bits(x);
  uint64_t sign = b & 0x8000000000000000ull;
  uint32_t e = biased_exponent(x);
  if (e <= 894) return from_bits(sign | 0x47EFFFFFE0000000ull);  // largest single
  // From 2^126 up, 2045 - e would be 896 or less, below the 897 of the smallest normal single, so
  // the result is a signed zero.
  if (e >= 1149) return from_bits(sign);
  const EstimateEntry& t = kResTable[(b >> 47) & 0x1F];
  int64_t f10 = int64_t((b >> 37) & 0x3FF);
  // Just below 1.03125, at the end of entry 0, f10 is 1023 and the mantissa is 8386560 - 507920 =
  // 7878640, 16 under the base of entry 1.
  int64_t mantissa = t.base - (f10 * t.step + 1) / 2;
  return from_bits(sign | (uint64_t(2045 - e) << 52) | (uint64_t(mantissa) << 29));
}

double frsqrte_estimate(double x) {
  uint64_t b = bits(x);
  uint64_t e = b & 0x7FF0000000000000ull;
  uint64_t frac = b & 0x000FFFFFFFFFFFFFull;
  // Zero would loop forever here, so ppc_frsqrte diverts it. e may wrap below zero: the smallest
  // denormal shifts 51 times and leaves an exponent of -51.
  if (e == 0) {
    // Denormal: bring the leading one to the top fraction bit, one exponent step per shift.
    while ((frac & (1ull << 51)) == 0) {
      frac <<= 1;
      e -= 1ull << 52;
    }
    frac = (frac << 1) & 0x000FFFFFFFFFFFFFull;
  }
  uint32_t f20 = uint32_t(frac >> 32);
  uint32_t index = ((e >> 52) & 1 ? 16 : 0) + (f20 >> 16);
  const EstimateEntry& t = kRsqrteTable[index];
  int64_t f11 = (f20 >> 5) & 0x7FF;
  int32_t mantissa = int32_t(t.base + f11 * t.step);
  // Unsigned wraparound and the mask make this hold for the negative e of denormals too: -51 gives
  // 1023 + 536.5, cut to 1559 (0x617).
  uint64_t exponent = (0x3FF0000000000000ull - ((e - 0x3FE0000000000000ull) >> 1)) &
                      0x7FF0000000000000ull;
  return from_bits(exponent | (uint64_t(uint32_t(mantissa)) << 26));
}

}  // namespace zarn::fpu

using namespace zarn::fpu;

bool ppc_fres(CpuContext* ctx, double x, double* out) {
  uint32_t& f = ctx->state.fpscr;
  double r;
  if (is_zero(x)) {
    raise(f, kZx);
    clear_fr_fi(f);
    if (f & kZe) return false;
    r = signed_inf(sign_of(x));
  } else if (is_nan(x)) {
    if (is_snan(x)) {
      raise(f, kVxSnan);
      clear_fr_fi(f);
      if (f & kVe) return false;
    }
    clear_fr_fi(f);
    r = quiet(x);
  } else if (is_inf(x)) {
    clear_fr_fi(f);
    r = signed_zero(sign_of(x));
  } else {
    // FR and FI keep their old values on this path.
    r = fres_estimate(x);
  }
  set_fprf(f, r, true);
  *out = r;
  return true;
}

bool ppc_frsqrte(CpuContext* ctx, double x, double* out) {
  uint32_t& f = ctx->state.fpscr;
  double r;
  // -0 is left for the zero branch, while -infinity stops here, so the infinity branch below sees
  // only +infinity.
  if (!is_nan(x) && sign_of(x) && !is_zero(x)) {
    raise(f, kVxSqrt);
    clear_fr_fi(f);
    if (f & kVe) return false;
    r = default_nan();
  } else if (is_zero(x)) {
    raise(f, kZx);
    clear_fr_fi(f);
    if (f & kZe) return false;
    r = signed_inf(sign_of(x));
  } else if (is_nan(x)) {
    if (is_snan(x)) {
      raise(f, kVxSnan);
      clear_fr_fi(f);
      if (f & kVe) return false;
    }
    clear_fr_fi(f);
    r = quiet(x);
  } else if (is_inf(x)) {
    clear_fr_fi(f);
    r = 0.0;
  } else {
    r = frsqrte_estimate(x);
  }
  set_fprf(f, r, false);
  *out = r;
  return true;
}
