// What the three register files share: the table row and bit-field helpers. Internal to the
// register loads (bp_registers.cc, cp_registers.cc, xf_registers.cc).
#pragma once
#include <array>
#include <cstdint>

#include "platform/gx/gx_context.h"

namespace corvane::gx::detail {

// GX screen coordinates (scissor, viewport offsets, fog centre) start 342 pixels before the EFB.
constexpr int32_t kEfbOrigin = 342;

using RegisterHandler = void (*)(GxContext& gx, uint32_t reg, uint32_t value);

struct RegisterRow {
  RegisterHandler handler = nullptr;  // none: the value is only stored
  uint8_t dirty = 0;
  bool always = false;  // acts on every write, also when the value repeats
};

template <size_t N>
constexpr void set_rows(std::array<RegisterRow, N>& table, uint32_t first, uint32_t last, RegisterHandler handler,
                        uint8_t dirty, bool always = false) {
  for (uint32_t r = first; r <= last; ++r) table[r] = {handler, dirty, always};
}

// Bits lo .. lo + n - 1 of v.
constexpr uint32_t bits(uint32_t v, uint32_t lo, uint32_t n) { return (v >> lo) & ((uint32_t{1} << n) - 1); }
// The same field as a two's-complement number.
constexpr int32_t signed_bits(uint32_t v, uint32_t lo, uint32_t n) {
  const uint32_t field = bits(v, lo, n);
  return static_cast<int32_t>(field << (32 - n)) >> (32 - n);
}

}  // namespace corvane::gx::detail
