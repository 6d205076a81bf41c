/*
 * Checks the surrogate helpers at the edges of their ranges, where an error of one in a bound or a
 * shift would show.
 */
#include "portable/utf16.h"

#include <gtest/gtest.h>

namespace zarn::sys {
namespace {

TEST(Utf16, SurrogatePairsJoinAndSplitAtTheEdgesOfTheirRanges) {
  const struct {
    uint32_t code_point;
    char16_t high, low;
  } pairs[] = {
      {0x10000, 0xD800, 0xDC00},   // the first code point past U+FFFF
      {0x103FF, 0xD800, 0xDFFF},   // the last with the first high surrogate
      {0x10400, 0xD801, 0xDC00},
      {0x1F3AE, 0xD83C, 0xDFAE},
      {0x10FFFF, 0xDBFF, 0xDFFF},  // the last code point
  };
  // Each pair is checked both ways. For 0x1F3AE, taking off 0x10000 leaves 0xF3AE; its upper bits
  // 0x3C give 0xD83C and its low ten bits 0x3AE give 0xDFAE.
  for (const auto& p : pairs) {
    EXPECT_EQ(join_surrogates(p.high, p.low), p.code_point) << std::hex << p.code_point;
    EXPECT_EQ(split_surrogates(p.code_point), std::make_pair(p.high, p.low)) << std::hex << p.code_point;
  }
}

TEST(Utf16, UnitsAreHighOrLowSurrogatesOnlyInTheirOwnRanges) {
  const struct {
    uint32_t unit;
    bool high, low;
  } units[] = {
      {0xD7FF, false, false}, {0xD800, true, false}, {0xDBFF, true, false},  {0xDC00, false, true},
      {0xDFFF, false, true},  {0xE000, false, false}, {0x0041, false, false}, {0x1D800, false, false},
  };
  // 0xD7FF and 0xE000 lie just outside the surrogates, and 0x1D800 would pass for one if the unit
  // were cut to 16 bits.
  for (const auto& u : units) {
    EXPECT_EQ(is_high_surrogate(u.unit), u.high) << std::hex << u.unit;
    EXPECT_EQ(is_low_surrogate(u.unit), u.low) << std::hex << u.unit;
    EXPECT_EQ(is_surrogate(u.unit), u.high || u.low) << std::hex << u.unit;
  }
}

}  // namespace
}  // namespace zarn::sys
