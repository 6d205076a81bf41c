#include "runtime/fpu/fp_bits.h"

#include <cmath>

using namespace zarn::fpu;

double extend_f32(uint32_t w) {
  uint64_t sign = uint64_t(w & 0x80000000u) << 32;
  uint32_t exp = (w >> 23) & 0xFF;
  uint32_t frac = w & 0x7FFFFF;
  if (exp == 0) {
    if (frac == 0) return from_bits(sign);
    // Denormal: the leading one at bit p gives the value 2^(p - 149) x 1.rest.
    int p = 31 - std::countl_zero(frac);
    uint64_t dexp = uint64_t(p - 149 + 1023);
    uint64_t dfrac = (uint64_t(frac) << (52 - p)) & 0x000FFFFFFFFFFFFFull;
    return from_bits(sign | (dexp << 52) | dfrac);
  }
  // Normal: the exponent widens by repeating the inverse of its top bit. Infinity and NaN
  // repeat the bit itself, so the exponent stays all ones (the inverse would give 2^128).
  uint64_t top = uint64_t(w & 0xC0000000u) << 32;
  uint64_t fill = (exp == 0xFF || !(w & 0x40000000u)) ? 0x3800000000000000ull : 0;
  return from_bits(top | fill | (uint64_t(w & 0x3FFFFFFFu) << 29));
}

uint32_t f64_to_f32(double x) {
  uint64_t b = bits(x);
  uint32_t e = biased_exponent(x);
  if (!is_zero(x) && e >= 874 && e <= 896) {
    uint32_t sig = 0x80000000u | uint32_t((b >> 21) & 0x7FFFFFFFu);
    return uint32_t((b >> 32) & 0x80000000u) | (sig >> (9 + 896 - e));
  }
  return uint32_t((b >> 32) & 0xC0000000u) | uint32_t((b >> 29) & 0x3FFFFFFFu);
}

double round_half_even(double x) {
  if (is_nan(x) || is_inf(x)) return x;
  double f = std::floor(x);
  double rem = x - f;  // may round only for x in (-0.5, 0), where the answer is 0 anyway
  double r = f;
  if (rem > 0.5 || (rem == 0.5 && std::fmod(f, 2.0) != 0.0)) r = f + 1.0;
  return r == 0.0 ? std::copysign(0.0, x) : r;
}

namespace zarn::fpu {

double round_frc(double x) {
  uint64_t p = bits(x);
  uint64_t round_bit;
  if (biased_exponent(x) != 0 || is_zero(x)) {
    round_bit = 1ull << 27;
  } else {
    int m = 63 - std::countl_zero(p & 0x000FFFFFFFFFFFFFull);
    if (m <= 24) return x;
    round_bit = 1ull << (m - 25);
  }
  return from_bits((p & ~(round_bit - 1)) + (p & round_bit));
}

float narrow(double x) {
  if (is_nan(x)) return std::bit_cast<float>(f64_to_f32(x));
  // From halfway above the largest float (a tie that goes to the even 2^128) upwards.
  if (std::fabs(x) >= from_bits(0x47EFFFFFF0000000ull)) {
    return std::bit_cast<float>(sign_of(x) ? 0xFF800000u : 0x7F800000u);
  }
  return static_cast<float>(x);
}

double to_single(double x) { return double(narrow(x)); }

bool is_single_denormal(double x) {
  double a = std::fabs(x);
  return a != 0.0 && a < 0x1p-126;
}

}  // namespace zarn::fpu
