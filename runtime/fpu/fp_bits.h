// Bit-level helpers of the guest floating-point unit: NaN tests, the exact single load and
// store conversions, the 25-bit rounding of a single multiply's frC operand and ties-to-even
// rounding to an integer. Pure functions, callable from anywhere; no FPSCR effects.
#pragma once
#include <bit>
#include <cstdint>

namespace zarn::fpu {

inline constexpr uint64_t kQuietBit = 0x0008000000000000ull;
inline constexpr uint64_t kDefaultNan = 0x7FF8000000000000ull;

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
inline double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
inline bool is_nan(double x) { return (bits(x) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }
inline bool is_snan(double x) { return is_nan(x) && (bits(x) & kQuietBit) == 0; }
inline bool is_inf(double x) { return (bits(x) & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull; }
inline bool is_zero(double x) { return (bits(x) & 0x7FFFFFFFFFFFFFFFull) == 0; }
inline bool sign_of(double x) { return (bits(x) >> 63) != 0; }
inline uint32_t biased_exponent(double x) { return uint32_t(bits(x) >> 52) & 0x7FF; }
inline double quiet(double x) { return from_bits(bits(x) | kQuietBit); }
inline double default_nan() { return from_bits(kDefaultNan); }
inline double signed_zero(bool negative) { return from_bits(uint64_t(negative) << 63); }
inline double signed_inf(bool negative) {
  return from_bits((uint64_t(negative) << 63) | 0x7FF0000000000000ull);
}

}  // namespace zarn::fpu

// The single load conversion: exact, signalling NaNs stay signalling, denormals normalised.
double extend_f32(uint32_t w);
// The single store conversion: truncating, no exceptions; tiny values become single
// denormals only from biased double exponents 874-896.
uint32_t f64_to_f32(double x);
// Nearest integral double, ties to even. NaN and infinities come back unchanged.
double round_half_even(double x);

namespace zarn::fpu {
// A double narrowed to float with nearest-even, defined for every input: values beyond the
// float range become infinities (a plain cast of those is undefined in C++), NaNs keep their
// top payload bits.
float narrow(double x);
// The frC operand of single multiplies rounded to 25 significant bits, halves up in magnitude.
double round_frc(double x);
// A double rounded to single with the host's nearest-even; NaNs keep their top payload bits and
// are not otherwise changed (the same truncation as a store followed by a load).
double to_single(double x);
// True when a double holding a single value is a single denormal.
bool is_single_denormal(double x);
}  // namespace zarn::fpu
