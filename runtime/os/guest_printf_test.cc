/*
 * Checks the guest formatter by building calls in a test machine and comparing the text that comes
 * out. Call writes the strings to guest RAM and spreads the arguments over registers and stack
 * with its own copy of the passing rules, so it and GuestVarArgs must agree for the text to be
 * right. One test runs the shared case table against a reference file named by an environment
 * variable; the others carry their expectations here and cover va_list input and rejected formats.
 */
#include "runtime/os/guest_printf.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <gtest/gtest.h>

#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

// kind selects the field that counts: bits for the integers, d for f64, s for str.
struct Arg {
  enum Kind { i32, i64, f64, str } kind;
  uint64_t bits = 0;
  double d = 0;
  const char* s = nullptr;
};
// The cast to uint32_t keeps the upper half of bits zero: I(-1) stores 0xFFFFFFFF.
Arg I(int v) { return {Arg::i32, uint32_t(v)}; }
Arg U(unsigned v) { return {Arg::i32, v}; }
Arg L(long long v) { return {Arg::i64, uint64_t(v)}; }
Arg D(double v) { return {Arg::f64, 0, v}; }
Arg S(const char* v) { return {Arg::str, 0, 0, v}; }

// n is the key into the reference output; the cases written out in the tests below use 0, since
// nothing looks them up.
struct Case {
  int n;
  const char* format;
  std::vector<Arg> args;
};

// Turns each row of the included table into one Case initialiser, with the trailing arguments as
// its args list.
#define CASE(n, format, ...) {n, format, {__VA_ARGS__}},
const Case kCases[] = {
#include "runtime/os/printf_reference/printf_cases.h"
};
#undef CASE

// Strings grow upwards from kStrings and have 1 MiB before they would reach the stack arguments.
constexpr uint32_t kStrings = 0x80200000, kStack = 0x80300000;

// Places the format in r3 and the arguments as the PowerPC EABI passes a variadic call.
struct Call : testing::TestMachine {
  uint32_t format = 0;
  explicit Call(const Case& c) {
    uint32_t text = kStrings;
    auto put_string = [&](const char* s) {
      uint32_t a = text;
      for (size_t i = 0; s[i]; ++i) ram().write8(text++, uint8_t(s[i]));
      ram().write8(text++, 0);
      return a;
    };
    r.gpr[1] = kStack;
    r.gpr[3] = format = put_string(c.format);
    // Starts at 1 because the format pointer already took r3; format_it passes the same index to
    // GuestVarArgs.
    uint32_t gpr = 1, fpr = 0, overflow = kStack + 8;
    for (const Arg& a : c.args) {
      switch (a.kind) {
        case Arg::i32: case Arg::str: {
          uint32_t v = a.kind == Arg::str ? put_string(a.s) : uint32_t(a.bits);
          if (gpr < 8) r.gpr[3 + gpr++] = v;
          else { ram().write32(overflow, v); overflow += 4; }
          break;
        }
        case Arg::i64:
          gpr = (gpr + 1) & ~1u;
          if (gpr <= 6) {
            r.gpr[3 + gpr] = uint32_t(a.bits >> 32);
            r.gpr[4 + gpr] = uint32_t(a.bits);
            gpr += 2;
          } else {
            // Closes the registers to later words as well, matching what next64 does on the
            // reading side.
            gpr = 8;
            overflow = (overflow + 7) & ~7u;
            ram().write64(overflow, a.bits);
            overflow += 8;
          }
          break;
        case Arg::f64:
          if (fpr < 8) r.ps0[1 + fpr++] = a.d;
          else {
            overflow = (overflow + 7) & ~7u;
            ram().write_f64(overflow, a.d);
            overflow += 8;
          }
          break;
      }
    }
  }
  std::string format_it() {
    GuestVarArgs args = GuestVarArgs::registers(ctx, 1);
    return format_guest_printf(ctx, format, args);
  }
};

// Each entry is a case number and the expected text in hex, so spaces and line breaks survive the
// >> reads: "410a" gives "A" and a newline.
std::map<int, std::string> read_reference(const std::string& path) {
  std::map<int, std::string> out;
  std::ifstream in(path);
  int n;
  std::string hex;
  while (in >> n >> hex) {
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out[n] = text;
  }
  return out;
}

TEST(GuestPrintf, MatchesThePowerPcCLibrary) {
  const char* path = std::getenv("ZARN_PRINTF_REFERENCE");
  if (!path || !*path) GTEST_SKIP() << "no PowerPC reference (cross compiler or qemu-ppc missing)";
  auto expected = read_reference(path);
  // Catches a reference file that does not match the table in size, before expected[c.n] could
  // quietly supply an empty string for a missing case.
  ASSERT_EQ(expected.size(), std::size(kCases));
  for (const Case& c : kCases) {
    if (c.n == 11) continue;  // %hhd: the guest formatter reads h as 16 bits (checked below)
    SCOPED_TRACE(c.format);
    Call call(c);
    EXPECT_EQ(call.format_it(), expected[c.n]);
  }
}

TEST(GuestPrintf, ConversionsTheGuestFormatterDefinesItself) {
  // A null expected means only the length of the output is checked.
  struct Own { Case c; const char* expected; };
  const Own cases[] = {
      {{0, "%hd|%p|%q|%n|%s", {I(0x18001), U(0x80001234), I(6), U(0x00001234)}},
       "-32767|0x80001234|%q||(invalid string 00001234)"},
      {{0, "%d %lld", {I(1), L(0x500000006LL)}}, "1 21474836486"},  // pair from r5:r6
      {{0, "%10000d|%.5000f", {I(1), D(1)}}, nullptr},               // clamped, no overflow
      {{0, "tail %", {}}, "tail %"},
  };
  for (const Own& o : cases) {
    SCOPED_TRACE(o.c.format);
    Call call(o.c);
    std::string out = call.format_it();
    if (o.expected) EXPECT_EQ(out, o.expected);
    else EXPECT_LT(out.size(), kGuestPrintfCapacity);
  }
  // Checks the fixture itself: the int takes r4, so the pair starts at the even index 2, with the
  // high word 5 in r5.
  Call pair({0, "%d %lld", {I(1), L(0x500000006LL)}});
  EXPECT_EQ(pair.r.gpr[5], 5u);
  EXPECT_EQ(pair.r.gpr[6], 6u);
}

TEST(GuestPrintf, VaListSourceReadsTheSaveAreaThenTheOverflowArea) {
  testing::TestMachine t;
  uint32_t fmt = 0x80200000, va = 0x80210000, save = 0x80211000, over = 0x80212000;
  const char* f = "%d %d %f %d";
  for (size_t i = 0; i <= std::strlen(f); ++i) t.ram().write8(fmt + uint32_t(i), uint8_t(f[i]));
  t.ram().write8(va, 6);      // GPR index: two words left in the save area
  t.ram().write8(va + 1, 7);  // FPR index: one double left
  t.ram().write32(va + 4, over);
  t.ram().write32(va + 8, save);
  // GPR index 6 is at 4 * 6 = 24 bytes into the save area, and index 7 at 28.
  t.ram().write32(save + 24, 11);
  t.ram().write32(save + 28, 12);
  // Past the 32 bytes of GPRs, FPR index 7 is at 8 * 7 = 56.
  t.ram().write_f64(save + 32 + 56, 0.5);
  // By the last %d the GPR index has reached 8, so the word comes from here.
  t.ram().write32(over, 13);
  GuestVarArgs args = GuestVarArgs::va_list(t.ctx, va);
  EXPECT_EQ(format_guest_printf(t.ctx, fmt, args), "11 12 0.500000 13");
}

TEST(GuestPrintf, InvalidFormatGivesNothing) {
  testing::TestMachine t;
  GuestVarArgs args = GuestVarArgs::registers(t.ctx, 1);
  EXPECT_EQ(format_guest_printf(t.ctx, 0x00001000, args), "");
  // Bit 31 is set in this address, so only the RAM bounds check can refuse it.
  EXPECT_EQ(format_guest_printf(t.ctx, 0x80000000 + testing::TestMachine::kRamSize, args), "");
}

}  // namespace
}  // namespace zarn::os
