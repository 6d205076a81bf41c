// Inline forms of the arithmetic support functions for the translated code. Each one does the
// host operation and finishes inline only when the result is in the plain range (normal or
// zero doubles; normal singles away from a rounding midpoint), where the full function would
// take no other branch; everything else (NaN, infinity, denormal, overflow, division by zero,
// midpoints) is declined, and the caller runs the full function on the untouched operands.
// Result and FPSCR are bit-identical to the full functions. Game thread only.
//
// The value forms leave the result class (FPRF) pending: they record the plain result, and
// `settled` merges its class into FPSCR where FPSCR is read or stored. Every one of these
// forms replaces FPRF whole, so only the last result counts.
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

// Nothing pending: no plain result is a NaN.
inline constexpr double kNoClass = __builtin_nan("");

// FPSCR with the pending class merged in. A pending result is a normal or zero double (a
// single result is a normal single, so a normal double too).
[[gnu::always_inline]] inline uint32_t settled(uint32_t f, double pending) {
  if (pending != pending) return f;
  uint64_t x = bits(pending);
  uint32_t neg = static_cast<uint32_t>(x >> 63);
  uint32_t cls = (x << 1) == 0 ? (neg ? kFprfNegZero : kFprfPosZero) : (kFprfPosNormal << neg);
  return (f & ~kFprfMask) | cls;
}
[[gnu::always_inline]] inline void settle(uint32_t& f, double& pending) {
  f = settled(f, pending);
  pending = kNoClass;
}

// A normal double's bits: the exponent field e is normal when e + 1 (with the sign above it)
// keeps a bit of 0x7FE; e = 0 gives 1, and e = 0x7FF carries out of the field.
[[gnu::always_inline]] inline bool normal_bits(uint64_t x) { return (((x >> 52) + 1) & 0x7FE) != 0; }

// A normal or zero double. The zero test compares the value, so the host code keeps no copy
// of the bits for it.
[[gnu::always_inline]] inline bool double_plain(double r) {
  if (normal_bits(bits(r))) [[likely]] return true;
  return r == 0.0;
}

// True when rounding the double r to single gives a finite normal single with no tie that an
// earlier rounding could have made: |r| from 2^-126 up to (not including) halfway between the
// largest single and 2^128, and r not exactly halfway between two singles. The range is the
// host's magnitude compare (false for NaN).
[[gnu::always_inline]] inline bool single_plain(double r) {
  double a = std::fabs(r);
  return a >= 0x1p-126 && a < 0x1.ffffffp127 && (bits(r) & 0x1FFFFFFFull) != 0x10000000ull;
}

// 25-bit frC rounding, as round_frc does, for the values where it is plain: a single value
// (the low 29 bits of its fraction clear, whatever its class), which the rounding keeps as it
// is, and a normal value; false for every other value, left to the full function (a denormal
// rounds at another bit). Single operations mostly take single values (loaded by lfs or made
// by single operations), so the first test is the usual one. A zero, infinity or NaN passed on
// either gives the full function's result (a * 0 + b) or one the forms decline (zero,
// infinite, NaN).
[[gnu::always_inline]] inline bool frc_plain(double c, double* out) {
  uint64_t p = bits(c);
  if ((p & 0x1FFFFFFFull) == 0) [[likely]] {
    *out = c;
    return true;
  }
  if (!normal_bits(p)) [[unlikely]] return false;
  *out = from_bits((p & ~((1ull << 27) - 1)) + (p & (1ull << 27)));
  return true;
}

// An inexact result once XX is already set: FX and XX stay, and so do the summaries, which
// every writer of FPSCR (these forms, the full functions, mtfsf and the other moves to FPSCR)
// recomputes, so they always agree with the exception bits. Only FI and FR change.
[[gnu::always_inline]] inline void inexact(uint32_t& f, bool rounded_up) {
  if (f & kXx) [[likely]] {
    f |= kFi | (rounded_up ? kFr : 0u);
    return;
  }
  set_inexact(f, rounded_up);
}

// Single rounding flags of a plain-range r whose exact value differs from r by `err` in sign
// (only consulted when r is already a single). Returns the single.
template <typename ErrFn>
[[gnu::always_inline]] inline double single_round(uint32_t& f, double& cls, double r, ErrFn err_sign) {
  double s = static_cast<double>(static_cast<float>(r));
  clear_fr_fi(f);
  // s has r's sign, so the larger bit pattern is the larger magnitude.
  if (bits(s) != bits(r)) {
    inexact(f, bits(s) > bits(r));
  } else {
    int err = err_sign();
    if (err != 0) inexact(f, (err < 0) != sign_of(r));
  }
  cls = s;
  return s;
}

[[gnu::always_inline]] inline int sign_int(double e) { return e > 0.0 ? 1 : (e < 0.0 ? -1 : 0); }

// The value forms: operands and FPSCR by value and reference, so the translated code can keep
// registers in host locals. Each returns true with the result when it finished inline; false
// leaves f, cls and out untouched, and the caller settles FPSCR and runs the full function
// on the context.

// A double result: finished when it is a normal or zero double.
[[gnu::always_inline]] inline bool double_result(uint32_t& f, double& cls, double r, bool clears_rounding,
                                                 double& out) {
  if (!double_plain(r)) [[unlikely]] return false;
  cls = r;
  if (clears_rounding) f &= ~(kFr | kFi);
  out = r;
  return true;
}
[[gnu::always_inline]] inline bool fadd(uint32_t& f, double& cls, double x, double y, double& out) {
  return double_result(f, cls, x + y, false, out);
}
[[gnu::always_inline]] inline bool fsub(uint32_t& f, double& cls, double x, double y, double& out) {
  return double_result(f, cls, x - y, false, out);
}
[[gnu::always_inline]] inline bool fmul(uint32_t& f, double& cls, double x, double y, double& out) {
  return double_result(f, cls, x * y, true, out);
}
[[gnu::always_inline]] inline bool fdiv(uint32_t& f, double& cls, double x, double y, double& out) {
  return double_result(f, cls, x / y, false, out);
}

[[gnu::always_inline]] inline bool fadds(uint32_t& f, double& cls, double x, double y, double& out) {
  const double r = x + y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, cls, r, [&] {
    double w = r - x;
    return sign_int((x - (r - w)) + (y - w));
  });
  return true;
}
[[gnu::always_inline]] inline bool fsubs(uint32_t& f, double& cls, double x, double y, double& out) {
  const double r = x - y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, cls, r, [&] {
    double w = r - x;
    return sign_int((x - (r - w)) + (-y - w));
  });
  return true;
}
[[gnu::always_inline]] inline bool fmuls(uint32_t& f, double& cls, double x, double c, double& out) {
  double y;
  if (!frc_plain(c, &y)) [[unlikely]] return false;
  const double r = x * y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, cls, r, [&] { return sign_int(fused(x, y, -r)); });
  return true;
}
[[gnu::always_inline]] inline bool fdivs(uint32_t& f, double& cls, double x, double y, double& out) {
  const double r = x / y;
  if (!single_plain(r)) [[unlikely]] return false;
  out = single_round(f, cls, r, [&] { return sign_int(fused(-r, y, x) * (sign_of(y) ? -1.0 : 1.0)); });
  return true;
}
// A plain value rounds once; the midpoint exclusion is not needed but harmless.
[[gnu::always_inline]] inline bool frsp(uint32_t& f, double& cls, double x, double& out) {
  if (!single_plain(x)) [[unlikely]] return false;
  out = single_round(f, cls, x, [] { return 0; });
  return true;
}

// The multiply-add family (a * c + b, with the forms' subtract and negate).
[[gnu::always_inline]] inline bool fmadd(uint32_t& f, double& cls, double a, double c, double b, bool single,
                                         bool subtract, bool negate, double& out) {
  const double bb = subtract ? -b : b;
  if (!single) {
    double r = fused(a, c, bb);
    return double_result(f, cls, negate ? -r : r, false, out);
  }
  double cc;
  if (!frc_plain(c, &cc)) [[unlikely]] return false;
  double t = fused(a, cc, bb);
  if (!single_plain(t)) [[unlikely]] return false;
  double r = static_cast<double>(static_cast<float>(t));
  if (negate) r = -r;
  cls = r;
  out = r;
  return true;
}

// fcmpu / fcmpo on ordered operands: no exception is possible, only FPCC and the CR field
// change. FPRF becomes C | FPCC, C unchanged. While C is clear (FPSCR without it and no
// pending -0, the only pending class that has it) that is the class of -1, +1 or +0, left
// pending like a result; with C set FPRF is written here.
[[gnu::always_inline]] inline bool fcmp(uint32_t& f, double& cls, uint32_t& cr, uint32_t crf, double a, double b) {
  uint32_t code;
  double as_class;
  if (a < b) code = 8u, as_class = -1.0;
  else if (a > b) code = 4u, as_class = 1.0;
  else if (a == b) code = 2u, as_class = 0.0;
  else [[unlikely]] return false;  // unordered: a NaN operand
  const uint32_t shift = 28 - 4 * (crf & 7);
  cr = (cr & ~(0xFu << shift)) | (code << shift);
  const uint32_t c = cls != cls ? (f & 0x10000u) : (bits(cls) == 0x8000000000000000ull ? 0x10000u : 0u);
  if (c == 0) [[likely]] {
    cls = as_class;
    return true;
  }
  cls = kNoClass;
  f = (f & ~kFprfMask) | c | (code << 12);
  return true;
}

// fctiwz (and fctiw while RN is toward zero) of a value whose truncation fits in 32 bits.
[[gnu::always_inline]] inline bool fctiw(uint32_t& f, double x, bool toward_zero, uint64_t& out) {
  if (!((toward_zero || (f & kRnMask) == 1) && x > -2147483649.0 && x < 2147483648.0)) [[unlikely]] return false;
  int32_t i = static_cast<int32_t>(x);
  clear_fr_fi(f);
  if (static_cast<double>(i) != x) inexact(f, false);  // truncation never rounds up in magnitude
  out = (i == 0 && sign_of(x)) ? 0xFFF8000100000000ull : (0xFFF8000000000000ull | static_cast<uint32_t>(i));
  return true;
}

}  // namespace zarn::fpu::fast
