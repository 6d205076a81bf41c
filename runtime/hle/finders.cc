/*
 * Recovers addresses and constants from the guest's PowerPC code by reading its instruction words
 * in RAM, without running it. Some finders match fixed shapes, such as a bl or a lis/addi pair;
 * others step through a function with a small register evaluator that knows a value only when
 * constants produced it. Words are taken in address order and branches are not followed. Finders
 * refuse functions below 0x80000000, and failure is false or 0. The small data base lives in the
 * context's Hle and has to be set before variables are looked up through it.
 */
#include "runtime/hle/finders.h"

#include "runtime/cpu/guest_ram.h"
#include "runtime/hle/recognition.h"
#include "runtime/ppc/big_endian.h"
#include "runtime/ppc/instruction.h"

namespace {

using zarn::ppc::simm;

// The instruction word at `address`, when it lies in cached RAM.
bool read_word(CpuContext* ctx, uint32_t address, uint32_t* word) {
  // A misaligned address or a null context gives no bytes, so callers see it as an unreadable
  // word.
  const uint8_t* bytes = ctx && !(address & 3) ? GuestRam(ctx).cached_bytes(address, 4) : nullptr;
  if (!bytes) return false;
  *word = zarn::be::load32(bytes);
  return true;
}

// Only the bit in the known mask is cleared. The old number stays in value, so known() has to be
// asked before value is read.
void forget(PpcEvalState* s, uint32_t reg) { s->known &= ~(1u << reg); }
void set(PpcEvalState* s, uint32_t reg, uint32_t v) {
  s->value[reg] = v;
  s->known |= 1u << reg;
}
bool known(const PpcEvalState* s, uint32_t reg) { return (s->known >> reg) & 1; }

using zarn::ppc::is_bl;
// lis rX, hi: addis with rA = 0.
bool is_lis(uint32_t w) { return zarn::ppc::opcode(w) == zarn::ppc::kAddis && zarn::ppc::ra(w) == 0; }
uint32_t bl_target(uint32_t address, uint32_t word) { return zarn::ppc::branch_target(address, word); }

}  // namespace

// Only a bl counts, not a plain branch. A null target turns this into a mere check, and on failure
// target is left untouched.
bool zarn_hle_branch_target(CpuContext* ctx, uint32_t function, uint32_t offset, uint32_t* target) {
  uint32_t word;
  if (function < 0x80000000u || !read_word(ctx, function + offset, &word) || !is_bl(word)) return false;
  if (target) *target = bl_target(function + offset, word);
  return true;
}

// Takes the two words at given offsets, so they need not be adjacent, and the addi may put its
// result in another register as long as it reads the one lis loaded.
bool zarn_hle_read_lis_addi(CpuContext* ctx, uint32_t base, uint32_t offset1, uint32_t offset2, uint32_t* value) {
  uint32_t lis, addi;
  if (base == 0 || base < 0x80000000u || !read_word(ctx, base + offset1, &lis) || !read_word(ctx, base + offset2, &addi)) {
    return false;
  }
  if (!is_lis(lis) || zarn::ppc::opcode(addi) != zarn::ppc::kAddi) return false;
  const uint32_t rx = zarn::ppc::rd(lis);
  if (zarn::ppc::ra(addi) != rx) return false;
  // The low half is signed: lis 0x8035 with addi 0x8100 gives 0x80350000 - 0x7F00 = 0x80348100.
  if (value) *value = (zarn::ppc::uimm(lis) << 16) + uint32_t(simm(addi));
  return true;
}

// Returns the first adjacent pair in which addi both reads and writes the register of lis. An
// unreadable word ends the search with 0, the same result as finding no pair.
uint32_t zarn_hle_scan_lis_addi(CpuContext* ctx, uint32_t function, uint32_t size) {
  if (function < 0x80000000u || size < 4) return 0;
  for (uint32_t off = 0; off + 8 <= size; off += 4) {
    uint32_t lis, addi;
    if (!read_word(ctx, function + off, &lis) || !read_word(ctx, function + off + 4, &addi)) return 0;
    if (!is_lis(lis) || zarn::ppc::opcode(addi) != zarn::ppc::kAddi) continue;
    const uint32_t rx = zarn::ppc::rd(lis);
    if (zarn::ppc::ra(addi) == rx && zarn::ppc::rd(addi) == rx) return (zarn::ppc::uimm(lis) << 16) + uint32_t(simm(addi));
  }
  return 0;
}

// Finds the instruction with this opcode and base register that has n matches before it, so n = 0
// is the first. The 16 bits come back raw; a caller that needs a signed displacement extends them
// itself.
bool zarn_hle_scan_insn_imm(CpuContext* ctx, uint32_t function, uint32_t size, uint32_t opcode, uint32_t reg, uint32_t n,
                            uint32_t* imm) {
  if (function < 0x80000000u || size < 4) return false;
  uint32_t seen = 0;
  for (uint32_t off = 0; off + 4 <= size; off += 4) {
    uint32_t word;
    if (!read_word(ctx, function + off, &word)) return false;
    if (zarn::ppc::opcode(word) != opcode || zarn::ppc::ra(word) != reg) continue;
    if (seen++ == n) {
      if (imm) *imm = word & 0xFFFF;
      return true;
    }
  }
  return false;
}

uint32_t zarn_hle_sda_base(const CpuContext* ctx) {
  const zarn::hle::Hle* h = zarn::hle::hle_of(ctx);
  return h ? h->sda_base : 0;
}
void zarn_hle_set_sda_base(CpuContext* ctx, uint32_t base) {
  if (zarn::hle::Hle* h = zarn::hle::hle_of(ctx)) h->sda_base = base;
}

// Finds the n-th access relative to r13 in the function, whose size comes from the catalog entry
// for name. The displacement is signed: base 0x80400000 with 0x8010 gives 0x803F8010.
uint32_t zarn_hle_sda_var(CpuContext* ctx, uint32_t function, const char* name, uint32_t opcode, uint32_t n) {
  uint32_t imm;
  if (!zarn_hle_scan_insn_imm(ctx, function, zarn_hle_catalog_size(ctx, name), opcode, 13, n, &imm)) return 0;
  return zarn_hle_sda_base(ctx) + uint32_t(int32_t(int16_t(imm)));
}

// Applies one instruction to the known registers. Whatever is not computed from constants must at
// least be forgotten in its destination, or a stale value would pass as known. Memory is not
// modelled, so a load makes its target unknown.
void ppc_eval_step(PpcEvalState* s, uint32_t w) {
  const uint32_t op = zarn::ppc::opcode(w), rd = zarn::ppc::rd(w), ra = zarn::ppc::ra(w), rb = zarn::ppc::rb(w);
  const uint32_t imm = zarn::ppc::uimm(w);
  switch (op) {
    case 14:
    case 15: {
      uint32_t v = op == 14 ? uint32_t(simm(w)) : imm << 16;
      // In addi and addis an rA of 0 means the number zero, not r0, so the result is known
      // whatever r0 holds.
      if (ra == 0) {
        set(s, rd, v);
      } else if (known(s, ra)) {
        set(s, rd, s->value[ra] + v);
      } else {
        forget(s, rd);
      }
      return;
    }
    // ori and oris have their source in the rd field and their destination in ra, the reverse of
    // addi. With r3 = 0x80340000, ori r3, r3, 0x5678 gives 0x80345678.
    case 24:
    case 25:
      if (known(s, rd)) {
        set(s, ra, s->value[rd] | (op == 24 ? imm : imm << 16));
      } else {
        forget(s, ra);
      }
      return;
    case 7: case 8: case 12: case 13:  // mulli, subfic, addic, addic.
      forget(s, rd);
      return;
    case 20: case 21: case 23: case 26: case 27: case 28: case 29:  // rotates, xori(s), andi(s).
    case 37: case 39: case 45:                                       // stwu, stbu, sthu
    // The data register of these is a floating-point one, so the only general register they can
    // change is the base in ra.
    case 49: case 51: case 53: case 55: case 57: case 61: case 4:    // FP/PS with update, opcode 4
      forget(s, ra);
      return;
    case 32: case 34: case 40: case 42:  // lwz, lbz, lhz, lha
      forget(s, rd);
      return;
    case 33: case 35: case 41: case 43:  // the same with update
      forget(s, rd);
      forget(s, ra);
      return;
    case 46:  // lmw
      // lmw loads every register from rd up to r31.
      for (uint32_t r = rd; r < 32; ++r) forget(s, r);
      return;
    case 31: {
      const uint32_t xo = zarn::ppc::xo10(w);
      // mr is an or with both sources equal; a general or falls through to the logical group,
      // which forgets ra.
      if (xo == 444 && rd == rb) {  // mr
        if (known(s, rd)) {
          set(s, ra, s->value[rd]);
        } else {
          forget(s, ra);
        }
        return;
      }
      switch (xo) {
        case 0: case 32: case 4:                                         // compares, trap
        case 54: case 86: case 470: case 982: case 278: case 246: case 1014: case 598: case 854:  // cache, sync
        case 151: case 215: case 407: case 662: case 918: case 663: case 727: case 983: case 725: case 661:
        case 150:                                                        // stores without update
        case 467: case 146: case 144: case 210: case 242:                // moves to special registers
          return;
        case 28: case 60: case 444: case 412: case 316: case 476: case 124: case 284:  // logical
        case 24: case 536: case 792: case 824: case 954: case 922: case 26:            // shifts, ext, cntlzw
        case 183: case 247: case 439: case 695: case 759:                              // stores with update
          forget(s, ra);
          return;
        case 55: case 119: case 311: case 375: case 567: case 631:  // loads with update
          forget(s, rd);
          forget(s, ra);
          return;
        // The remaining forms are taken to write rd, as arithmetic and indexed loads do. A form
        // that writes ra needs a case of its own above.
        default:
          forget(s, rd);
          return;
      }
    }
    default:
      // Calls change nothing here; zarn_hle_eval_until deals with them before it steps.
      return;  // compares, branches, sc, stores without update, the rest
  }
}

// Gives the register's value at the first blr, at the end of size or at an unreadable word,
// whichever comes first. Here an unreadable word only ends the walk, while in zarn_hle_eval_until
// it means failure.
bool zarn_hle_eval_register(CpuContext* ctx, uint32_t function, uint32_t size, uint32_t reg, uint32_t* value) {
  if (function < 0x80000000u || size < 4 || reg > 31) return false;
  PpcEvalState s{};
  for (uint32_t off = 0; off + 4 <= size; off += 4) {
    uint32_t word;
    if (!read_word(ctx, function + off, &word)) break;
    if (word == zarn::ppc::kBlr) break;
    ppc_eval_step(&s, word);
  }
  if (!known(&s, reg)) return false;
  if (value) *value = s.value[reg];
  return true;
}

// Gives what reg holds just before the call to call_target that has n such calls ahead of it, for
// instance an argument in r3. A seed of 0 means the register starts unknown.
bool zarn_hle_eval_until(CpuContext* ctx, uint32_t function, uint32_t size, uint32_t call_target, uint32_t n,
                         uint32_t reg, uint32_t r13_seed, uint32_t r2_seed, uint32_t* value) {
  if (function < 0x80000000u || size < 4 || reg > 31) return false;
  PpcEvalState s{};
  if (r13_seed) set(&s, 13, r13_seed);
  if (r2_seed) set(&s, 2, r2_seed);
  uint32_t calls = 0;
  for (uint32_t off = 0; off + 4 <= size; off += 4) {
    uint32_t word;
    if (!read_word(ctx, function + off, &word)) return false;
    if (is_bl(word)) {
      // The count goes up only for calls to the wanted target, since && skips the increment for
      // others. Once the n-th is reached the answer is final, even if reg is unknown.
      if (bl_target(function + off, word) == call_target && calls++ == n) {
        if (!known(&s, reg)) return false;
        if (value) *value = s.value[reg];
        return true;
      }
      // A callee may overwrite r0 and r3-r12 under the PowerPC calling convention. The seeds in r2
      // and r13 and the saved registers from r14 up keep their values.
      forget(&s, 0);
      for (uint32_t r = 3; r <= 12; ++r) forget(&s, r);
      continue;
    }
    ppc_eval_step(&s, word);
  }
  return false;
}
