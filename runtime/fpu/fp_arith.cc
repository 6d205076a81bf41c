#include "runtime/fpu/fp_arith.h"

#include <cmath>
#include <limits>

#include "runtime/cpu/cpu_context.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpscr.h"

namespace zarn::fpu {
namespace {

enum class Op { add, sub, mul, div };

// True when the finite double r lies exactly halfway between two neighbouring singles (normal
// or denormal), where a tie-break decides the single rounding.
bool is_single_midpoint(double r) {
  if (is_nan(r) || is_inf(r)) return false;
  uint32_t e = biased_exponent(r);
  // Normal singles (and the point halfway to 2^128): the bit below the single's last one.
  if (e >= 897) return e <= 1150 && (bits(r) & 0x1FFFFFFFu) == 0x10000000u;
  double s = double(narrow(r));
  if (s == r || is_inf(s)) return false;
  double other = 2.0 * r - s;  // exact: r and s are neighbours
  return double(narrow(other)) == other && other != s;
}

uint32_t invalid_kind(Op op, double a, double b) {
  switch (op) {
    case Op::add:
    case Op::sub: return kVxIsi;
    case Op::mul: return kVxImz;
    case Op::div: return is_zero(a) && is_zero(b) ? kVxZdz : kVxIdi;
  }
  return kVxIsi;
}

// The sign of the rounding error (exact - r) of r = a op b in double: -1, 0 or 1. Exact for
// finite results: error-free sum, fused product residue, division remainder.
int error_sign(Op op, double a, double b, double r) {
  if (is_inf(r)) return 0;
  double e;
  switch (op) {
    case Op::add:
    case Op::sub: {
      double bb = op == Op::add ? b : -b;
      double v = r - a;
      e = (a - (r - v)) + (bb - v);
      break;
    }
    case Op::mul:
      // A product that underflowed to zero leaves no residue to see.
      if (r == 0.0 && !is_zero(a) && !is_zero(b)) return sign_of(a) != sign_of(b) ? -1 : 1;
      e = std::fma(a, b, -r);
      break;
    case Op::div: e = std::fma(-r, b, a) * (sign_of(b) ? -1.0 : 1.0); break;
  }
  return e > 0.0 ? 1 : (e < 0.0 ? -1 : 0);
}

// Single rounding of a double result: nearest-even whatever RN says, NI flushing, and the
// FR/FI/XX indication for finite results. `err` is the sign of the error already made in r:
// it breaks a tie that only the double rounding produced and counts as inexactness itself,
// so the result and its flags are those of one rounding of the exact value.
double round_to_single(uint32_t& f, double r, int err = 0) {
  if ((f & kNi) && biased_exponent(r) <= 896) {
    r = signed_zero(sign_of(r));
    err = 0;
  }
  double t = r;
  if (err != 0 && is_single_midpoint(r)) t = std::nextafter(r, err > 0 ? INFINITY : -INFINITY);
  double s = double(narrow(t));
  if ((f & kNi) && is_single_denormal(s)) s = signed_zero(sign_of(s));
  if (!is_inf(r)) {
    clear_fr_fi(f);
    if (s != r) {
      set_inexact(f, std::fabs(s) > std::fabs(r));
    } else if (err != 0) {
      set_inexact(f, (err < 0) != sign_of(r));  // r itself was rounded up in magnitude
    }
  }
  return s;
}

// One arithmetic instruction; false when an enabled exception suppresses the result.
bool arith(uint32_t& f, Op op, double a, double b, bool single, double* out) {
  if (is_nan(a) || is_nan(b)) {
    if (is_snan(a) || is_snan(b)) {
      raise(f, kVxSnan);
      if (f & kVe) return false;
    }
    double r = quiet(is_nan(a) ? a : b);
    if (single) r = to_single(r);
    clear_fr_fi(f);
    set_fprf(f, r, single);
    *out = r;
    return true;
  }
  if (op == Op::mul && single) b = round_frc(b);
  double r;
  switch (op) {
    case Op::add: r = a + b; break;
    case Op::sub: r = a - b; break;
    case Op::mul: r = a * b; break;
    case Op::div: r = a / b; break;
  }
  if (is_nan(r)) {
    raise(f, invalid_kind(op, a, b));
    if (f & kVe) return false;
    clear_fr_fi(f);
    r = default_nan();
    set_fprf(f, r, single);
    *out = r;
    return true;
  }
  // Only a finite non-zero dividend over zero divides by zero; infinity / 0 is exact.
  if (op == Op::div && is_zero(b) && !is_zero(a) && !is_inf(a)) {
    raise(f, kZx);
    if (f & kZe) return false;
  }
  if (op == Op::mul || ((op == Op::add || op == Op::sub) && (is_inf(a) || is_inf(b)))) {
    clear_fr_fi(f);
  }
  if (single) {
    bool overflow = is_inf(r) && !is_inf(a) && !is_inf(b) && !(op == Op::div && is_zero(b));
    r = round_to_single(f, r, error_sign(op, a, b, r));
    if (overflow) set_inexact(f, true);  // a finite result too large even for a double
  } else if ((f & kNi) && biased_exponent(r) == 0) {
    r = signed_zero(sign_of(r));
  }
  set_fprf(f, r, single);
  *out = r;
  return true;
}

void run(CpuContext* ctx, Op op, uint32_t d, uint32_t a, uint32_t b, bool single) {
  PpcState& s = ctx->state;
  double r;
  if (!arith(s.fpscr, op, s.ps0[a & 31], s.ps0[b & 31], single, &r)) return;
  s.ps0[d & 31] = r;
  if (single) s.ps1[d & 31] = r;
}

// The exact sign of (a x c + b - t) for t = fma(a, c, b): -1, 0 or 1. The error of a fused
// multiply-add is a sum of two doubles computed with error-free transformations.
int fma_error_sign(double a, double c, double b, double t) {
  double u1 = a * c;
  // A product below the smallest denormal only nudges b: its sign is the error's sign.
  if (u1 == 0.0 && !is_zero(a) && !is_zero(c)) return sign_of(a) != sign_of(c) ? -1 : 1;
  double u2 = std::fma(a, c, -u1);  // a x c = u1 + u2 exactly
  double a1 = b + u2;
  double bb = a1 - b;
  double a2 = (b - (a1 - bb)) + (u2 - bb);  // b + u2 = a1 + a2 exactly
  double b1 = u1 + a1;
  double cc = b1 - u1;
  double b2 = (u1 - (b1 - cc)) + (a1 - cc);  // u1 + a1 = b1 + b2 exactly
  double g = (b1 - t) + b2;
  double r2 = g + a2;
  double r3 = a2 - (r2 - g);
  double e = r2 != 0.0 ? r2 : r3;
  return e > 0.0 ? 1 : (e < 0.0 ? -1 : 0);
}

}  // namespace

double fma_single(double a, double c, double b, bool rn_nearest) {
  double t = std::fma(a, c, b);
  // Exactly halfway between two singles: a second rounding could go the wrong way, so nudge
  // t toward the exact value first (the case is rare; everything else rounds correctly).
  if (rn_nearest && is_single_midpoint(t)) {
    int sign = fma_error_sign(a, c, b, t);
    if (sign != 0) {
      t = std::nextafter(t, sign > 0 ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity());
    }
  }
  return double(narrow(t));
}

}  // namespace zarn::fpu

using namespace zarn::fpu;

void ppc_fadd(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { run(ctx, Op::add, d, a, b, false); }
void ppc_fsub(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { run(ctx, Op::sub, d, a, b, false); }
void ppc_fmul(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c) { run(ctx, Op::mul, d, a, c, false); }
void ppc_fdiv(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { run(ctx, Op::div, d, a, b, false); }
void ppc_fadds(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { run(ctx, Op::add, d, a, b, true); }
void ppc_fsubs(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { run(ctx, Op::sub, d, a, b, true); }
void ppc_fmuls(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t c) { run(ctx, Op::mul, d, a, c, true); }
void ppc_fdivs(CpuContext* ctx, uint32_t d, uint32_t a, uint32_t b) { run(ctx, Op::div, d, a, b, true); }

void ppc_frsp(CpuContext* ctx, uint32_t d, uint32_t b) {
  PpcState& s = ctx->state;
  uint32_t& f = s.fpscr;
  double x = s.ps0[b & 31];
  double r;
  if (is_nan(x)) {
    if (is_snan(x)) {
      raise(f, kVxSnan);
      if (f & kVe) return;
    }
    clear_fr_fi(f);
    r = to_single(quiet(x));
  } else {
    r = round_to_single(f, x);
  }
  set_fprf(f, r, true);
  s.ps0[d & 31] = r;
  s.ps1[d & 31] = r;
}

bool ppc_fmadd(CpuContext* ctx, double a, double c, double b, bool single, bool subtract,
               bool negate, double* out) {
  uint32_t& f = ctx->state.fpscr;
  double bb = subtract ? -b : b;
  bool any_inf = is_inf(a) || is_inf(b) || is_inf(c);
  double r;
  // NaN operands are judged as given: rounding frC could carry a NaN's payload into its sign.
  if (is_nan(a) || is_nan(b) || is_nan(c)) {
    if (is_snan(a) || is_snan(b) || is_snan(c)) {
      raise(f, kVxSnan);
      if (f & kVe) return false;
    }
    r = quiet(is_nan(a) ? a : (is_nan(b) ? b : c));
    if (single) r = to_single(r);
  } else {
    if (single) c = round_frc(c);
    r = single ? fma_single(a, c, bb, (f & kRnMask) == 0) : std::fma(a, c, bb);
    if (is_nan(r)) {
      bool imz = (is_inf(a) && is_zero(c)) || (is_zero(a) && is_inf(c));
      raise(f, imz ? kVxImz : kVxIsi);
      if (f & kVe) return false;
      r = default_nan();
    } else if (negate) {
      r = -r;
    }
  }
  if (is_nan(r) || any_inf) clear_fr_fi(f);
  set_fprf(f, r, single);
  *out = r;
  return true;
}

bool ppc_fctiw(CpuContext* ctx, double x, bool toward_zero, uint64_t* out) {
  uint32_t& f = ctx->state.fpscr;
  uint32_t rn = toward_zero ? 1 : (f & kRnMask);
  double i;
  switch (rn) {
    case 0: i = round_half_even(x); break;
    case 1: i = std::trunc(x); break;
    case 2: i = std::ceil(x); break;
    default: i = std::floor(x); break;
  }
  uint64_t bad = 0;
  if (is_nan(x)) {
    if (is_snan(x)) raise(f, kVxSnan);
    bad = 0xFFF8000080000000ull;
  } else if (i >= 2147483648.0) {
    bad = 0xFFF800007FFFFFFFull;
  } else if (i < -2147483648.0) {
    bad = 0xFFF8000080000000ull;
  }
  if (bad) {
    clear_fr_fi(f);
    raise(f, kVxCvi);
    if (f & kVe) return false;
    *out = bad;
    return true;
  }
  clear_fr_fi(f);
  if (i != x) set_inexact(f, std::fabs(i) > std::fabs(x));
  if (i == 0.0 && sign_of(x)) {
    *out = 0xFFF8000100000000ull;
  } else {
    *out = 0xFFF8000000000000ull | uint32_t(int32_t(i));
  }
  return true;
}

void ppc_fcmp(CpuContext* ctx, uint32_t crf, double a, double b, bool ordered) {
  PpcState& s = ctx->state;
  uint32_t& f = s.fpscr;
  uint32_t code;
  if (is_nan(a) || is_nan(b)) {
    code = 1;
  } else if (a < b) {
    code = 8;
  } else if (a > b) {
    code = 4;
  } else {
    code = 2;
  }
  if (is_snan(a) || is_snan(b)) {
    raise(f, (ordered && !(f & kVe)) ? (kVxSnan | kVxVc) : kVxSnan);
  } else if (ordered && code == 1) {
    raise(f, kVxVc);
  }
  f = (f & ~kFpccMask) | (code << 12);
  uint32_t shift = 28 - 4 * (crf & 7);
  s.cr = (s.cr & ~(0xFu << shift)) | (code << shift);
}
