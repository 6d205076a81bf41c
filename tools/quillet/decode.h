// PowerPC 750 (Gekko) instruction decoder: one 32-bit word in, an `Insn` out. Covers the
// user instruction set that gcc emits for -mcpu=750, the paired-single extension and the
// supervisor instructions the console's code uses. A word it does not know decodes as
// Op::kUnknown, which the emitter turns into a call of the unknown-instruction entry.
// Pure functions, no state.
#pragma once
#include <cstdint>

#include "runtime/ppc/instruction.h"
#include "tools/quillet/ops.h"

namespace quillet {

enum class Op : uint16_t {
#define QUILLET_ENUM(name, cost, writes, properties) k##name,
  QUILLET_OPS(QUILLET_ENUM)
#undef QUILLET_ENUM
};

const char* op_name(Op op);
// The operation's properties (kFp, kLoop, kOe) from the instruction table.
uint8_t op_properties(Op op);

struct Insn {
  uint32_t word = 0;
  uint32_t addr = 0;
  Op op = Op::kUnknown;
  int cost = 1;

  // Field extraction (PowerPC bit numbering: bit 0 is the most significant).
  uint32_t rd() const { return zarn::ppc::rd(word); }  // also rS, frD, frS, BO, crbD, TO
  uint32_t ra() const { return zarn::ppc::ra(word); }  // also BI, crbA
  uint32_t rb() const { return zarn::ppc::rb(word); }  // also crbB, SH, NB
  uint32_t rc_reg() const { return (word >> 6) & 31; }  // frC, MB
  uint32_t me() const { return (word >> 1) & 31; }
  bool rc() const { return zarn::ppc::rc(word); }
  bool oe() const { return word & 0x400; }
  bool lk() const { return word & 1; }
  bool aa() const { return word & 2; }
  int32_t simm() const { return zarn::ppc::simm(word); }
  uint32_t uimm() const { return zarn::ppc::uimm(word); }
  uint32_t crfd() const { return (word >> 23) & 7; }
  uint32_t crfs() const { return (word >> 18) & 7; }
  uint32_t spr() const { return ((word >> 16) & 31) | (((word >> 11) & 31) << 5); }
  uint32_t crm() const { return (word >> 12) & 0xFF; }
  uint32_t fm() const { return (word >> 17) & 0xFF; }
  // Paired-single quantized forms: W, I and the 12-bit displacement.
  bool psq_w() const { return op_is_psq_indexed() ? (word >> 10) & 1 : (word >> 15) & 1; }
  uint32_t psq_i() const { return op_is_psq_indexed() ? (word >> 7) & 7 : (word >> 12) & 7; }
  int32_t psq_d() const { return static_cast<int32_t>((word & 0xFFF) << 20) >> 20; }
  bool op_is_psq_indexed() const {
    return op == Op::kPsqLx || op == Op::kPsqLux || op == Op::kPsqStx || op == Op::kPsqStux;
  }

  // Branches.
  uint32_t bo() const { return rd(); }
  uint32_t bi() const { return ra(); }
  // Target of b/bc (absolute or relative).
  uint32_t branch_target() const;
};

Insn decode(uint32_t word, uint32_t addr);

// Instruction classes the block discovery and the emitter ask about.
bool is_branch(Op op);  // b, bc, bclr, bcctr
bool is_fp(Op op);      // needs MSR.FP: floating-point and paired-single instructions
// The GPRs an instruction writes, bit n for rn (every bit for a word it does not decode). A
// call's callee is not counted: the caller sees that the call itself writes nothing.
uint32_t gpr_writes(const Insn& in);
// The conditional forms: true when BO does not say "branch always".
bool bo_always(uint32_t bo);
bool bo_decrements(uint32_t bo);

}  // namespace quillet
