// PowerPC 750 (Gekko) instruction decoder: one 32-bit word in, an `Insn` out. Covers the
// user instruction set that gcc emits for -mcpu=750, the paired-single extension and the
// supervisor instructions the console's code uses. A word it does not know decodes as
// Op::kUnknown, which the emitter turns into a call of the unknown-instruction entry.
// Pure functions, no state.
#pragma once
#include <cstdint>

#include "runtime/ppc/instruction.h"

namespace quillet {

// X(name, cost): cost is the cycle-budget weight of the instruction.
#define QUILLET_OPS(X)                                                                          \
  X(Unknown, 1) X(Twi, 1) X(Tw, 1) X(Mulli, 3) X(Subfic, 1) X(Cmpli, 1) X(Cmpi, 1) X(Addic, 1) \
  X(AddicRc, 1) X(Addi, 1) X(Addis, 1) X(Bc, 1) X(Sc, 1) X(B, 1) X(Mcrf, 1) X(Bclr, 1)         \
  X(Crnor, 1) X(Rfi, 1) X(Crandc, 1) X(Isync, 1) X(Crxor, 1) X(Crnand, 1) X(Crand, 1)          \
  X(Creqv, 1) X(Crorc, 1) X(Cror, 1) X(Bcctr, 1) X(Rlwimi, 1) X(Rlwinm, 1) X(Rlwnm, 1)         \
  X(Ori, 1) X(Oris, 1) X(Xori, 1) X(Xoris, 1) X(Andi, 1) X(Andis, 1)                           \
  /* primary 31 */                                                                             \
  X(Cmp, 1) X(Cmpl, 1) X(Subfc, 1) X(Addc, 1) X(Mulhwu, 6) X(Mfcr, 1) X(Lwarx, 1) X(Lwzx, 1)   \
  X(Slw, 1) X(Cntlzw, 1) X(And, 1) X(Subf, 1) X(Lwzux, 1) X(Andc, 1) X(Mulhw, 5) X(Mfmsr, 1)   \
  X(Lbzx, 1) X(Neg, 1) X(Lbzux, 1) X(Nor, 1) X(Subfe, 1) X(Adde, 1) X(Mtcrf, 1) X(Mtmsr, 1)    \
  X(Stwcx, 1) X(Stwx, 1) X(Stwux, 1) X(Subfze, 1) X(Addze, 1) X(Stbx, 1) X(Subfme, 1)          \
  X(Addme, 1) X(Mullw, 5) X(Stbux, 1) X(Add, 1) X(Lhzx, 1) X(Eqv, 1) X(Lhzux, 1) X(Xor, 1)     \
  X(Mfspr, 1) X(Lhax, 1) X(Mftb, 1) X(Lhaux, 1) X(Sthx, 1) X(Orc, 1) X(Sthux, 1) X(Or, 1)      \
  X(Divwu, 40) X(Mtspr, 1) X(Nand, 1) X(Divw, 40) X(Mcrxr, 1) X(Lwbrx, 1) X(Srw, 1)            \
  X(Sync, 1) X(Stwbrx, 1) X(Lhbrx, 1) X(Sraw, 1) X(Srawi, 1) X(Eieio, 1) X(Sthbrx, 1)          \
  X(Extsh, 1) X(Extsb, 1) X(Dcbz, 1) X(Dcbt, 1) X(Dcbtst, 1) X(CacheOp, 1)                     \
  X(Lfsx, 1) X(Lfsux, 1) X(Lfdx, 1) X(Lfdux, 1) X(Stfsx, 1) X(Stfsux, 1) X(Stfdx, 1)           \
  X(Stfdux, 1) X(Stfiwx, 1)                                                                    \
  /* D-form loads and stores */                                                                \
  X(Lwz, 1) X(Lwzu, 1) X(Lbz, 1) X(Lbzu, 1) X(Stw, 1) X(Stwu, 1) X(Stb, 1) X(Stbu, 1)          \
  X(Lhz, 1) X(Lhzu, 1) X(Lha, 1) X(Lhau, 1) X(Sth, 1) X(Sthu, 1) X(Lmw, 12) X(Stmw, 11)        \
  /* string loads and stores: weighed as lmw and stmw */                                        \
  X(Lswi, 12) X(Lswx, 12) X(Stswi, 11) X(Stswx, 11)                                            \
  X(Lfs, 1) X(Lfsu, 1) X(Lfd, 1) X(Lfdu, 1) X(Stfs, 1) X(Stfsu, 1) X(Stfd, 1) X(Stfdu, 1)      \
  /* floating point */                                                                         \
  X(Fdivs, 17) X(Fsubs, 1) X(Fadds, 1) X(Fres, 1) X(Fmuls, 1) X(Fmsubs, 1) X(Fmadds, 1)        \
  X(Fnmsubs, 1) X(Fnmadds, 1) X(Fcmpu, 1) X(Frsp, 1) X(Fctiw, 1) X(Fctiwz, 1) X(Fdiv, 31)      \
  X(Fsub, 1) X(Fadd, 1) X(Fsel, 1) X(Fmul, 1) X(Frsqrte, 1) X(Fmsub, 1) X(Fmadd, 1)            \
  X(Fnmsub, 1) X(Fnmadd, 1) X(Fcmpo, 1) X(Mtfsb1, 1) X(Fneg, 1) X(Mcrfs, 1) X(Mtfsb0, 1)       \
  X(Fmr, 1) X(Mtfsfi, 1) X(Fnabs, 1) X(Fabs, 1) X(Mffs, 1) X(Mtfsf, 1)                         \
  /* paired singles */                                                                         \
  X(PsqL, 1) X(PsqLu, 1) X(PsqSt, 1) X(PsqStu, 1) X(PsqLx, 1) X(PsqLux, 1) X(PsqStx, 1)        \
  X(PsqStux, 1) X(DcbzL, 1) X(PsCmpu0, 1) X(PsCmpo0, 1) X(PsCmpu1, 1) X(PsCmpo1, 1)            \
  X(PsNeg, 1) X(PsMr, 1) X(PsNabs, 1) X(PsAbs, 1) X(PsMerge00, 1) X(PsMerge01, 1)              \
  X(PsMerge10, 1) X(PsMerge11, 1) X(PsSum0, 1) X(PsSum1, 1) X(PsMuls0, 1) X(PsMuls1, 1)        \
  X(PsMadds0, 1) X(PsMadds1, 1) X(PsDiv, 17) X(PsSub, 1) X(PsAdd, 1) X(PsSel, 1) X(PsRes, 1)   \
  X(PsMul, 1) X(PsRsqrte, 1) X(PsMsub, 1) X(PsMadd, 1) X(PsNmsub, 1) X(PsNmadd, 1)

enum class Op : uint16_t {
#define QUILLET_ENUM(name, cost) k##name,
  QUILLET_OPS(QUILLET_ENUM)
#undef QUILLET_ENUM
};

const char* op_name(Op op);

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
