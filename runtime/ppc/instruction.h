// The fields of a PowerPC instruction word, for the code that reads the game's instructions
// (recognition, the finders, the busy-wait recogniser, the SDK variable locators). Bits are
// numbered from the least significant here: rD/rS are bits 21-25, rA 16-20, rB 11-15. Pure
// functions, any thread.
#pragma once
#include <cstdint>

namespace zarn::ppc {

// Primary opcodes that the readers name.
enum Opcode : uint32_t {
  kMulli = 7, kCmpli = 10, kCmpi = 11, kAddi = 14, kAddis = 15, kBc = 16, kSc = 17, kB = 18, kXl = 19,
  kRlwimi = 20, kRlwinm = 21, kOri = 24, kOris = 25, kXori = 26, kXoris = 27, kAndi = 28, kAndis = 29,
  kX = 31, kLwz = 32, kLbz = 34, kStw = 36, kStwu = 37, kLhz = 40, kLha = 42,
};

inline constexpr uint32_t kBlr = 0x4E800020;
inline constexpr uint32_t kNop = 0x60000000;

constexpr uint32_t opcode(uint32_t w) { return w >> 26; }
constexpr uint32_t rd(uint32_t w) { return (w >> 21) & 31; }  // also rS, BO, the crfD field << 2
constexpr uint32_t ra(uint32_t w) { return (w >> 16) & 31; }  // also BI
constexpr uint32_t rb(uint32_t w) { return (w >> 11) & 31; }
constexpr uint32_t uimm(uint32_t w) { return w & 0xFFFF; }
constexpr int32_t simm(uint32_t w) { return int16_t(uint16_t(w)); }
constexpr uint32_t xo10(uint32_t w) { return (w >> 1) & 1023; }  // X-form extended opcode
constexpr uint32_t xo9(uint32_t w) { return (w >> 1) & 511; }    // XO-form extended opcode
constexpr bool rc(uint32_t w) { return w & 1; }                   // record bit, also LK

// b/bl (AA = 0): the target of the word at `address`, 24-bit displacement times 4, signed.
constexpr uint32_t branch_target(uint32_t address, uint32_t w) { return address + uint32_t(int32_t(w << 6) >> 6 & ~3); }
// bc (AA = 0): the target, 14-bit displacement times 4, signed.
constexpr uint32_t bc_target(uint32_t address, uint32_t w) { return address + uint32_t(simm(w & 0xFFFC)); }
// A relative call: bl with AA = 0, LK = 1.
constexpr bool is_bl(uint32_t w) { return (w & 0xFC000003) == 0x48000001; }

}  // namespace zarn::ppc
