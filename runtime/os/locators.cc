/*
 * Reads PowerPC instructions from guest RAM and works out addresses without running them.
 * evaluate_until_call tracks constants in registers up to a chosen call, r13_access picks a
 * displacement from a load or store, and find_r13 supplies the base that such displacements are
 * added to. The scans go word by word, do not follow branches, and end at the first blr or a fixed
 * limit.
 */
#include "runtime/os/locators.h"

#include "runtime/cpu/guest_ram.h"
#include "runtime/hle/recognition.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

uint32_t unique_function(const CpuContext* ctx, const char* name) { return zarn_hle_find_unique(ctx, name, nullptr); }

bool evaluate_until_call(const CpuContext* ctx, uint32_t fn, uint32_t target, uint32_t r13, RegisterValues* out,
                         uint32_t nth) {
  const GuestRam ram(ctx);
  RegisterValues v;
  v.value[13] = r13;
  v.known = 1u << 13;
  for (uint32_t pc = fn; pc < fn + 4 * 256; pc += 4) {
    uint32_t w = ram.read32(pc), op = w >> 26, d = (w >> 21) & 31, a = (w >> 16) & 31;
    int32_t imm = int16_t(uint16_t(w));
    if (w == kBlr) return false;
    if (op == 18 && (w & 3) == 1) {
      // The branch offset is a signed 26-bit byte count. For 0x4BFFFFFD the field is 0x03FFFFFC,
      // and subtracting 0x04000000 gives -4, the word before the call.
      int32_t li = int32_t(w & 0x03FFFFFC);
      if (li & 0x02000000) li -= 0x04000000;
      if (pc + uint32_t(li) == target && nth-- == 0) {
        *out = v;
        return true;
      }
      v.known &= ~0x1FF9u;  // a call leaves r0 and r3-r12 unknown
      continue;
    }
    bool ka = (v.known >> a) & 1;
    if (op == 15 && a == 0) { v.value[d] = uint32_t(imm) << 16; v.known |= 1u << d; continue; }
    // In addi a base field of 0 means the number zero, not r0. The immediate is signed: 0x80010000
    // with -0x8000 becomes 0x80008000.
    if (op == 14 && (a == 0 || ka)) { v.value[d] = (a ? v.value[a] : 0) + uint32_t(imm); v.known |= 1u << d; continue; }
    if (op == 24 && ((v.known >> d) & 1)) { v.value[a] = v.value[d] | (w & 0xFFFF); v.known |= 1u << a; continue; }
    if (op == 31 && ((w >> 1) & 1023) == 444 && d == ((w >> 11) & 31)) {  // mr
      if ((v.known >> d) & 1) { v.value[a] = v.value[d]; v.known |= 1u << a; } else v.known &= ~(1u << a);
      continue;
    }
    // Anything else that writes a register in rD position makes it unknown.
    if (op != 36 && op != 37 && op != 38 && op != 44 && op != 47 && op != 52 && op != 54 && op != 16 && op != 18)
      v.known &= ~(1u << d);
  }
  return false;
}

bool r13_access(const CpuContext* ctx, uint32_t fn, uint32_t op, uint32_t nth, int32_t* disp, uint32_t words) {
  const GuestRam ram(ctx);
  uint32_t seen = 0;
  for (uint32_t i = 0; fn && i < words; ++i) {
    uint32_t w = ram.read32(fn + 4 * i);
    if (w == kBlr) break;
    // nth counts from 0 and advances only on a match; *disp is left untouched when the scan fails.
    if ((w >> 26) == op && ((w >> 16) & 31) == 13 && seen++ == nth) {
      *disp = int16_t(uint16_t(w));
      return true;
    }
  }
  return false;
}

uint32_t find_r13(const CpuContext* ctx) {
  const GuestRam ram(ctx);
  uint32_t fn = unique_function(ctx, "__init_registers");
  uint32_t r13 = 0;
  bool have = false;
  for (uint32_t pc = fn; fn && pc < fn + 4 * 64; pc += 4) {
    uint32_t w = ram.read32(pc), op = w >> 26, d = (w >> 21) & 31, a = (w >> 16) & 31;
    if (w == kBlr) break;
    // Only a lis gives r13 a known start, so without one the result is 0. For example, lis 0x8040
    // and then ori 0x8000 give 0x80408000.
    if (op == 15 && a == 0 && d == 13) { r13 = uint32_t(uint16_t(w)) << 16; have = true; }
    else if (op == 14 && d == 13 && a == 13) r13 += uint32_t(int32_t(int16_t(uint16_t(w))));
    else if (op == 24 && a == 13 && d == 13) r13 |= w & 0xFFFF;
  }
  return have ? r13 : 0;
}

}  // namespace zarn::os
