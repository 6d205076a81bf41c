// UTF-16 surrogate pairs: how a code point past U+FFFF is written as two 16-bit units, for the
// system's wide-character names and for the \u escapes of a JSON string alike. Pure; any thread.
#pragma once
#include <cstdint>
#include <utility>

namespace zarn::sys {

inline constexpr bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline constexpr bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline constexpr bool is_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of a high and a low surrogate (callers check that they are).
inline constexpr uint32_t join_surrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The high and low surrogate of a code point from U+10000 to U+10FFFF.
inline constexpr std::pair<char16_t, char16_t> split_surrogates(uint32_t code_point) {
  const uint32_t above = code_point - 0x10000;
  return {char16_t(0xD800 + (above >> 10)), char16_t(0xDC00 + (above & 0x3FF))};
}

}  // namespace zarn::sys
