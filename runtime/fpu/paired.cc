/*
 * The ps_ operations compute one result per element with the scalar helpers and hand both to
 * store, which writes the pair and derives FPRF from the first. The helpers sort out NaN operands
 * before the host arithmetic runs, so a NaN that comes out of it marks an invalid operation and
 * becomes the default NaN.
 */
#include "runtime/fpu/paired.h"

#include <cmath>

#include "runtime/cpu/cpu_context.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fp_estimate.h"
#include "runtime/fpu/fpscr.h"

namespace zarn::fpu {
namespace {

// A result of non-NaN operands that is NaN becomes the default NaN, then single.
double finish(double r) { return is_nan(r) ? default_nan() : to_single(r); }
// Quiets first, then cuts the payload to a single's fraction: 0x7FF4000020000000 becomes
// 0x7FFC000020000000.
double pass_nan(double x) { return to_single(quiet(x)); }

double add(double a, double b) {
  if (is_nan(a)) return pass_nan(a);
  if (is_nan(b)) return pass_nan(b);
  return finish(a + b);
}
double sub(double a, double b) {
  if (is_nan(a)) return pass_nan(a);
  if (is_nan(b)) return pass_nan(b);
  return finish(a - b);
}
double mul(double a, double c) {
  if (is_nan(a)) return pass_nan(a);
  if (is_nan(c)) return pass_nan(c);
  // c loses its low bits before the product, not after: 1 + 2^-25 enters as 1 + 2^-24.
  return finish(a * round_frc(c));
}
double madd(double a, double c, double b, bool subtract, bool negate, bool rn_nearest) {
  // b is tested before c although c comes first in the parameter list; the order of these tests
  // decides which NaN is passed on.
  if (is_nan(a)) return pass_nan(a);
  if (is_nan(b)) return pass_nan(b);
  if (is_nan(c)) return pass_nan(c);
  double r = fma_single(a, round_frc(c), subtract ? -b : b, rn_nearest);
  // Leaves before the negation, so the negated forms return the default NaN with its sign
  // unchanged.
  if (is_nan(r)) return default_nan();
  return negate ? -r : r;
}
double div(double a, double b) {
  if (is_nan(a)) return pass_nan(a);
  if (is_nan(b)) return pass_nan(b);
  // The host gives a signed infinity for x/0; 0/0 and inf/inf give NaN, which finish replaces.
  return finish(a / b);
}
double res(double x) {
  if (is_nan(x)) return pass_nan(x);
  if (is_zero(x)) return signed_inf(sign_of(x));
  if (is_inf(x)) return signed_zero(sign_of(x));
  return fres_estimate(x);
}
double rsqrte(double x) {
  if (is_nan(x)) return pass_nan(x);
  // Zero goes before the sign test: -0 must give -infinity, while other negatives, -infinity
  // included, give the default NaN.
  if (is_zero(x)) return signed_inf(sign_of(x));
  if (sign_of(x)) return default_nan();
  if (is_inf(x)) return 0.0;
  return to_single(frsqrte_estimate(x));
}

void store(CpuContext* ctx, uint32_t d, double r0, double r1) {
  PpcState& s = ctx->state;
  s.ps0[d & 31] = r0;
  s.ps1[d & 31] = r1;
  set_fprf(s.fpscr, r0, true);
}

// RN = 0 is round to nearest; fma_single needs to know because the guest's mode is read from FPSCR
// here.
bool nearest(CpuContext* ctx) { return (ctx->state.fpscr & kRnMask) == 0; }

}  // namespace
}  // namespace zarn::fpu

using namespace zarn::fpu;

#define PS0(r) ctx->state.ps0[(r) & 31]
#define PS1(r) ctx->state.ps1[(r) & 31]

void ppc_ps_add(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) {
  store(ctx, d, add(PS0(a), PS0(b)), add(PS1(a), PS1(b)));
}
void ppc_ps_sub(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) {
  store(ctx, d, sub(PS0(a), PS0(b)), sub(PS1(a), PS1(b)));
}
void ppc_ps_mul(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c) {
  store(ctx, d, mul(PS0(a), PS0(c)), mul(PS1(a), PS1(c)));
}
void ppc_ps_muls0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c) {
  store(ctx, d, mul(PS0(a), PS0(c)), mul(PS1(a), PS0(c)));
}
void ppc_ps_muls1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c) {
  store(ctx, d, mul(PS0(a), PS1(c)), mul(PS1(a), PS1(c)));
}
void ppc_ps_sum0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b) {
  double c1 = PS1(c);
  store(ctx, d, add(PS0(a), PS1(b)), is_nan(c1) ? pass_nan(c1) : to_single(c1));
}
// The sum is the same as in ps_sum0 but lands in ps1, so FPRF here describes C.ps0 and not the
// sum.
void ppc_ps_sum1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b) {
  double c0 = PS0(c);
  store(ctx, d, is_nan(c0) ? pass_nan(c0) : to_single(c0), add(PS0(a), PS1(b)));
}
void ppc_ps_madd(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b, bool subtract,
                 bool negate) {
  bool rn = nearest(ctx);
  store(ctx, d, madd(PS0(a), PS0(c), PS0(b), subtract, negate, rn),
        madd(PS1(a), PS1(c), PS1(b), subtract, negate, rn));
}
void ppc_ps_madds0(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b) {
  bool rn = nearest(ctx);
  store(ctx, d, madd(PS0(a), PS0(c), PS0(b), false, false, rn),
        madd(PS1(a), PS0(c), PS1(b), false, false, rn));
}
void ppc_ps_madds1(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c, uint32_t b) {
  bool rn = nearest(ctx);
  store(ctx, d, madd(PS0(a), PS1(c), PS0(b), false, false, rn),
        madd(PS1(a), PS1(c), PS1(b), false, false, rn));
}
void ppc_ps_div(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) {
  store(ctx, d, div(PS0(a), PS0(b)), div(PS1(a), PS1(b)));
}
void ppc_ps_res(CpuContext* ctx, uint32_t d, uint32_t b) {
  store(ctx, d, res(PS0(b)), res(PS1(b)));
}
void ppc_ps_rsqrte(CpuContext* ctx, uint32_t d, uint32_t b) {
  store(ctx, d, rsqrte(PS0(b)), rsqrte(PS1(b)));
}
