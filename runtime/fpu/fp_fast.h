// Inline forms of the arithmetic support functions for the translated code. Each one does the
// host operation and finishes inline only when the result is in the plain range (normal or
// zero doubles; normal singles away from a rounding midpoint), where the full function would
// take no other branch; everything else (NaN, infinity, denormal, overflow, division by zero,
// midpoints) is declined, and the caller runs the full function on the untouched operands.
// Result and FPSCR are bit-identical to the full functions. Game thread only.
#pragma once
#include <cmath>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fpscr.h"

namespace zarn::fpu::fast {

// Whether the host processor has fused multiply-add instructions (the build does not assume it).
inline const bool host_has_fma = [] {
#if defined(__x86_64__) && !defined(__FMA__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
#else
  return false;
#endif
}();

// a * b + c rounded once: the host instruction where there is one, else the C library. A call
// to the library costs the translated code more than the call: every live FP register is
// saved around it.
[[gnu::always_inline]] inline double fused(double a, double b, double c) {
#if defined(__x86_64__) && !defined(__FMA__) && (defined(__GNUC__) || defined(__clang__))
  if (host_has_fma) [[likely]] {
    asm("vfmadd213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));  // a = b * a + c
    return a;
  }
#endif
  return std::fma(a, b, c);
}

// FPRF of a normal or zero double; false for every other class.
[[gnu::always_inline]] inline bool double_class(double r, uint32_t* cls) {
  uint64_t x = bits(r);
  bool neg = (x >> 63) != 0;
  if (((x >> 52) & 0x7FF) - 1u < 0x7FEu) [[likely]] {
    *cls = neg ? kFprfNegNormal : kFprfPosNormal;
    return true;
  }
  if ((x << 1) == 0) {
    *cls = neg ? kFprfNegZero : kFprfPosZero;
    return true;
  }
  return false;
}

// True when rounding the double r to single gives a finite normal single with no tie that an
// earlier rounding could have made: |r| from 2^-126 up to (not including) halfway between the
// largest single and 2^128, and r not exactly halfway between two singles.
[[gnu::always_inline]] inline bool single_plain(double r) {
  uint64_t x = bits(r), ax = x & 0x7FFFFFFFFFFFFFFFull;
  return ax - 0x3810000000000000ull < 0x47EFFFFFF0000000ull - 0x3810000000000000ull &&
         (x & 0x1FFFFFFFull) != 0x10000000ull;
}

// 25-bit frC rounding for normal and zero values (false otherwise), as round_frc does. A NaN
// must not pass: rounding its payload could carry into the sign and make it a zero.
[[gnu::always_inline]] inline bool frc_plain(double c, double* out) {
  uint64_t p = bits(c), e = p & 0x7FF0000000000000ull;
  if (e == 0x7FF0000000000000ull || (e == 0 && (p << 1) != 0)) return false;  // inf, NaN, denormal
  *out = from_bits((p & ~((1ull << 27) - 1)) + (p & (1ull << 27)));
  return true;
}

// Single rounding flags of a plain-range r whose exact value differs from r by `err` in sign
// (only consulted when r is already a single). Returns the single.
template <typename ErrFn>
[[gnu::always_inline]] inline double single_round(uint32_t& f, double r, ErrFn err_sign) {
  double s = static_cast<double>(static_cast<float>(r));
  clear_fr_fi(f);
  if (s != r) {
    set_inexact(f, std::fabs(s) > std::fabs(r));
  } else {
    int err = err_sign();
    if (err != 0) set_inexact(f, (err < 0) != sign_of(r));
  }
  f = (f & ~kFprfMask) | (sign_of(s) ? kFprfNegNormal : kFprfPosNormal);
  return s;
}

[[gnu::always_inline]] inline int sign_int(double e) { return e > 0.0 ? 1 : (e < 0.0 ? -1 : 0); }

// The value forms: operands and FPSCR by value and reference, so the translated code can keep
// registers in host locals. Each returns true with the result when it finished inline; false
// leaves f and out untouched, and the caller runs the full function on the context.

// A double result: finished when it is a normal or zero double.
[[gnu::always_inline]] inline bool double_result(uint32_t& f, double r, bool clears_rounding, double& out) {
  uint32_t cls;
  if (!double_class(r, &cls)) [[unlikely]] return false;
  f = (f & ~kFprfMask) | cls;
  if (clears_rounding) f &= ~(kFr | kFi);
  out = r;
  return true;
}
[[gnu::always_inline]] inline bool fadd(uint32_t& f, double x, double y, double& out) {
  return double_result(f, x + y, false, out);
}
[[gnu::always_inline]] inline bool fsub(uint32_t& f, double x, double y, double& out) {
  return double_result(f, x - y, false, out);
}
[[gnu::always_inline]] inline bool fmul(uint32_t& f, double x, double y, double& out) {
  return double_result(f, x * y, true, out);
}
[[gnu::always_inline]] inline bool fdiv(uint32_t& f, double x, double y, double& out) {
  return double_result(f, x / y, false, out);
}

[[gnu::always_inline]] inline bool fadds(uint32_t& f, double x, double y, double& out) {
  const double r = x + y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, r, [&] {
    double w = r - x;
    return sign_int((x - (r - w)) + (y - w));
  });
  return true;
}
[[gnu::always_inline]] inline bool fsubs(uint32_t& f, double x, double y, double& out) {
  const double r = x - y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, r, [&] {
    double w = r - x;
    return sign_int((x - (r - w)) + (-y - w));
  });
  return true;
}
[[gnu::always_inline]] inline bool fmuls(uint32_t& f, double x, double c, double& out) {
  double y;
  if (!frc_plain(c, &y)) [[unlikely]] return false;
  const double r = x * y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, r, [&] { return sign_int(fused(x, y, -r)); });
  return true;
}
[[gnu::always_inline]] inline bool fdivs(uint32_t& f, double x, double y, double& out) {
  const double r = x / y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, r, [&] { return sign_int(fused(-r, y, x) * (sign_of(y) ? -1.0 : 1.0)); });
  return true;
}
// A plain value rounds once; the midpoint exclusion is not needed but harmless.
[[gnu::always_inline]] inline bool frsp(uint32_t& f, double x, double& out) {
  if (!single_plain(x)) [[unlikely]] return false;
  out = single_round(f, x, [] { return 0; });
  return true;
}

// The multiply-add family (a * c + b, with the forms' subtract and negate).
[[gnu::always_inline]] inline bool fmadd(uint32_t& f, double a, double c, double b, bool single, bool subtract,
                                         bool negate, double& out) {
  const double bb = subtract ? -b : b;
  if (!single) {
    double r = fused(a, c, bb);
    return double_result(f, negate ? -r : r, false, out);
  }
  double cc;
  if (!frc_plain(c, &cc)) [[unlikely]] return false;
  double t = fused(a, cc, bb);
  if (!single_plain(t)) [[unlikely]] return false;
  double r = static_cast<double>(static_cast<float>(t));
  if (negate) r = -r;
  f = (f & ~kFprfMask) | (sign_of(r) ? kFprfNegNormal : kFprfPosNormal);
  out = r;
  return true;
}

// fcmpu / fcmpo on ordered operands: no exception is possible, only FPCC and the CR field
// change.
[[gnu::always_inline]] inline bool fcmp(uint32_t& f, uint32_t& cr, uint32_t crf, double a, double b) {
  if (is_nan(a) || is_nan(b)) [[unlikely]] return false;
  uint32_t code = a < b ? 8u : (a > b ? 4u : 2u);
  uint32_t shift = 28 - 4 * (crf & 7);
  f = (f & ~kFpccMask) | (code << 12);
  cr = (cr & ~(0xFu << shift)) | (code << shift);
  return true;
}

// fctiwz (and fctiw while RN is toward zero) of a value whose truncation fits in 32 bits.
[[gnu::always_inline]] inline bool fctiw(uint32_t& f, double x, bool toward_zero, uint64_t& out) {
  if (!((toward_zero || (f & kRnMask) == 1) && x > -2147483649.0 && x < 2147483648.0)) [[unlikely]] return false;
  int32_t i = static_cast<int32_t>(x);
  clear_fr_fi(f);
  if (static_cast<double>(i) != x) set_inexact(f, false);  // truncation never rounds up in magnitude
  out = (i == 0 && sign_of(x)) ? 0xFFF8000100000000ull : (0xFFF8000000000000ull | static_cast<uint32_t>(i));
  return true;
}

}  // namespace zarn::fpu::fast
