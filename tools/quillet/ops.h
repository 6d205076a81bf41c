// The instruction table: every operation the decoder knows, with its cycle-budget weight,
// the general registers it writes and its properties. The one place that says what an
// operation is: the decoder, the block discovery and the emitter ask it.
#pragma once
#include <cstdint>

namespace quillet {

// The GPRs an operation writes: none, rD, rA, both, rD up to r31 (lmw), the registers a string
// load fills (lswi), or every one (a word the translation does not know, or lswx, whose count
// is in XER).
enum class Writes : uint8_t { kNone, kD, kA, kDA, kFromD, kString, kAll };

// Properties.
inline constexpr uint8_t kFp = 1;    // needs MSR.FP: a floating-point or paired-single instruction
// A bit in the properties mask, so test it with & and not with ==: Lwzx carries 2, but Add carries
// kLoop | kOe = 6. The flag speaks for the operation, not for one encoding of it. Mfspr and Mtspr
// have it although only three SPRs qualify, so code that asks must also look at the SPR number in
// the word. Branches, divides, lwarx and stwcx., the multiple and string transfers and the
// byte-reversed ones go without it, and no row combines it with kFp.
inline constexpr uint8_t kLoop = 2;  // a loop kernel's body may hold it (of the SPR moves only CTR, LR, XER)
// Says that the operation has an OE bit, not that the bit is set; that has to be read from the
// instruction word. It adds 512 to the extended opcode: add is 266, and with OE it is 778. In
// other forms the same bit belongs to the opcode itself, as in srw, whose 536 is 512 + 24, so it
// may be read as OE only where this flag is present. Mulhw and Mulhwu have no OE and therefore
// lack the flag, unlike Mullw. Divw and Divwu carry it without kLoop, so the two flags are
// independent.
inline constexpr uint8_t kOe = 4;    // XO-form arithmetic: its OE bit asks for overflow recording

// X(name, cost, writes, properties)
#define QUILLET_OPS(X)                                      \
  X(Unknown,   1,    All,    0)                             \
  X(Twi,       1,    None,   0)                             \
  X(Tw,        1,    None,   0)                             \
  X(Mulli,     3,    D,      kLoop)                         \
  X(Subfic,    1,    D,      kLoop)                         \
  X(Cmpli,     1,    None,   kLoop)                         \
  X(Cmpi,      1,    None,   kLoop)                         \
  X(Addic,     1,    D,      kLoop)                         \
  X(AddicRc,   1,    D,      kLoop)                         \
  X(Addi,      1,    D,      kLoop)                         \
  X(Addis,     1,    D,      kLoop)                         \
  X(Bc,        1,    None,   0)                             \
  X(Sc,        1,    None,   0)                             \
  X(B,         1,    None,   0)                             \
  X(Mcrf,      1,    None,   kLoop)                         \
  X(Bclr,      1,    None,   0)                             \
  X(Crnor,     1,    None,   kLoop)                         \
  X(Rfi,       1,    None,   0)                             \
  X(Crandc,    1,    None,   kLoop)                         \
  X(Isync,     1,    None,   0)                             \
  X(Crxor,     1,    None,   kLoop)                         \
  X(Crnand,    1,    None,   kLoop)                         \
  X(Crand,     1,    None,   kLoop)                         \
  X(Creqv,     1,    None,   kLoop)                         \
  X(Crorc,     1,    None,   kLoop)                         \
  X(Cror,      1,    None,   kLoop)                         \
  X(Bcctr,     1,    None,   0)                             \
  X(Rlwimi,    1,    A,      kLoop)                         \
  X(Rlwinm,    1,    A,      kLoop)                         \
  X(Rlwnm,     1,    A,      kLoop)                         \
  X(Ori,       1,    A,      kLoop)                         \
  X(Oris,      1,    A,      kLoop)                         \
  X(Xori,      1,    A,      kLoop)                         \
  X(Xoris,     1,    A,      kLoop)                         \
  X(Andi,      1,    A,      kLoop)                         \
  X(Andis,     1,    A,      kLoop)                         \
  /* primary 31 */                                          \
  X(Cmp,       1,    None,   kLoop)                         \
  X(Cmpl,      1,    None,   kLoop)                         \
  X(Subfc,     1,    D,      kLoop | kOe)                   \
  X(Addc,      1,    D,      kLoop | kOe)                   \
  X(Mulhwu,    6,    D,      kLoop)                         \
  X(Mfcr,      1,    D,      kLoop)                         \
  X(Lwarx,     1,    D,      0)                             \
  X(Lwzx,      1,    D,      kLoop)                         \
  X(Slw,       1,    A,      kLoop)                         \
  X(Cntlzw,    1,    A,      kLoop)                         \
  X(And,       1,    A,      kLoop)                         \
  X(Subf,      1,    D,      kLoop | kOe)                   \
  X(Lwzux,     1,    DA,     kLoop)                         \
  X(Andc,      1,    A,      kLoop)                         \
  X(Mulhw,     5,    D,      kLoop)                         \
  X(Mfmsr,     1,    D,      0)                             \
  X(Lbzx,      1,    D,      kLoop)                         \
  X(Neg,       1,    D,      kLoop | kOe)                   \
  X(Lbzux,     1,    DA,     kLoop)                         \
  X(Nor,       1,    A,      kLoop)                         \
  X(Subfe,     1,    D,      kLoop | kOe)                   \
  X(Adde,      1,    D,      kLoop | kOe)                   \
  X(Mtcrf,     1,    None,   kLoop)                         \
  X(Mtmsr,     1,    None,   0)                             \
  X(Stwcx,     1,    None,   0)                             \
  X(Stwx,      1,    None,   kLoop)                         \
  X(Stwux,     1,    A,      kLoop)                         \
  X(Subfze,    1,    D,      kLoop | kOe)                   \
  X(Addze,     1,    D,      kLoop | kOe)                   \
  X(Stbx,      1,    None,   kLoop)                         \
  X(Subfme,    1,    D,      kLoop | kOe)                   \
  X(Addme,     1,    D,      kLoop | kOe)                   \
  X(Mullw,     5,    D,      kLoop | kOe)                   \
  X(Stbux,     1,    A,      kLoop)                         \
  X(Add,       1,    D,      kLoop | kOe)                   \
  X(Lhzx,      1,    D,      kLoop)                         \
  X(Eqv,       1,    A,      kLoop)                         \
  X(Lhzux,     1,    DA,     kLoop)                         \
  X(Xor,       1,    A,      kLoop)                         \
  X(Mfspr,     1,    D,      kLoop)                         \
  X(Lhax,      1,    D,      kLoop)                         \
  X(Mftb,      1,    D,      0)                             \
  X(Lhaux,     1,    DA,     kLoop)                         \
  X(Sthx,      1,    None,   kLoop)                         \
  X(Orc,       1,    A,      kLoop)                         \
  X(Sthux,     1,    A,      kLoop)                         \
  X(Or,        1,    A,      kLoop)                         \
  X(Divwu,     40,   D,      kOe)                           \
  X(Mtspr,     1,    None,   kLoop)                         \
  X(Nand,      1,    A,      kLoop)                         \
  X(Divw,      40,   D,      kOe)                           \
  X(Mcrxr,     1,    None,   0)                             \
  X(Lwbrx,     1,    D,      0)                             \
  X(Srw,       1,    A,      kLoop)                         \
  X(Sync,      1,    None,   0)                             \
  X(Stwbrx,    1,    None,   0)                             \
  X(Lhbrx,     1,    D,      0)                             \
  X(Sraw,      1,    A,      kLoop)                         \
  X(Srawi,     1,    A,      kLoop)                         \
  X(Eieio,     1,    None,   0)                             \
  X(Sthbrx,    1,    None,   0)                             \
  X(Extsh,     1,    A,      kLoop)                         \
  X(Extsb,     1,    A,      kLoop)                         \
  X(Dcbz,      1,    None,   0)                             \
  X(Dcbt,      1,    None,   kLoop)                         \
  X(Dcbtst,    1,    None,   kLoop)                         \
  X(CacheOp,   1,    All,    0)                             \
  X(Lfsx,      1,    None,   kFp)                           \
  X(Lfsux,     1,    A,      kFp)                           \
  X(Lfdx,      1,    None,   kFp)                           \
  X(Lfdux,     1,    A,      kFp)                           \
  X(Stfsx,     1,    None,   kFp)                           \
  X(Stfsux,    1,    A,      kFp)                           \
  X(Stfdx,     1,    None,   kFp)                           \
  X(Stfdux,    1,    A,      kFp)                           \
  X(Stfiwx,    1,    None,   kFp)                           \
  /* D-form loads and stores */                             \
  X(Lwz,       1,    D,      kLoop)                         \
  X(Lwzu,      1,    DA,     kLoop)                         \
  X(Lbz,       1,    D,      kLoop)                         \
  X(Lbzu,      1,    DA,     kLoop)                         \
  X(Stw,       1,    None,   kLoop)                         \
  X(Stwu,      1,    A,      kLoop)                         \
  X(Stb,       1,    None,   kLoop)                         \
  X(Stbu,      1,    A,      kLoop)                         \
  X(Lhz,       1,    D,      kLoop)                         \
  X(Lhzu,      1,    DA,     kLoop)                         \
  X(Lha,       1,    D,      kLoop)                         \
  X(Lhau,      1,    DA,     kLoop)                         \
  X(Sth,       1,    None,   kLoop)                         \
  X(Sthu,      1,    A,      kLoop)                         \
  X(Lmw,       12,   FromD,  0)                             \
  X(Stmw,      11,   None,   0)                             \
  /* string loads and stores: weighed as lmw and stmw */    \
  X(Lswi,      12,   String, 0)                             \
  X(Lswx,      12,   All,    0)                             \
  X(Stswi,     11,   None,   0)                             \
  X(Stswx,     11,   None,   0)                             \
  /* floating-point loads and stores (D form) */            \
  X(Lfs,       1,    None,   kFp)                           \
  X(Lfsu,      1,    A,      kFp)                           \
  X(Lfd,       1,    None,   kFp)                           \
  X(Lfdu,      1,    A,      kFp)                           \
  X(Stfs,      1,    None,   kFp)                           \
  X(Stfsu,     1,    A,      kFp)                           \
  X(Stfd,      1,    None,   kFp)                           \
  X(Stfdu,     1,    A,      kFp)                           \
  /* floating point */                                      \
  X(Fdivs,     17,   None,   kFp)                           \
  X(Fsubs,     1,    None,   kFp)                           \
  X(Fadds,     1,    None,   kFp)                           \
  X(Fres,      1,    None,   kFp)                           \
  X(Fmuls,     1,    None,   kFp)                           \
  X(Fmsubs,    1,    None,   kFp)                           \
  X(Fmadds,    1,    None,   kFp)                           \
  X(Fnmsubs,   1,    None,   kFp)                           \
  X(Fnmadds,   1,    None,   kFp)                           \
  X(Fcmpu,     1,    None,   kFp)                           \
  X(Frsp,      1,    None,   kFp)                           \
  X(Fctiw,     1,    None,   kFp)                           \
  X(Fctiwz,    1,    None,   kFp)                           \
  X(Fdiv,      31,   None,   kFp)                           \
  X(Fsub,      1,    None,   kFp)                           \
  X(Fadd,      1,    None,   kFp)                           \
  X(Fsel,      1,    None,   kFp)                           \
  X(Fmul,      1,    None,   kFp)                           \
  X(Frsqrte,   1,    None,   kFp)                           \
  X(Fmsub,     1,    None,   kFp)                           \
  X(Fmadd,     1,    None,   kFp)                           \
  X(Fnmsub,    1,    None,   kFp)                           \
  X(Fnmadd,    1,    None,   kFp)                           \
  X(Fcmpo,     1,    None,   kFp)                           \
  X(Mtfsb1,    1,    None,   kFp)                           \
  X(Fneg,      1,    None,   kFp)                           \
  X(Mcrfs,     1,    None,   kFp)                           \
  X(Mtfsb0,    1,    None,   kFp)                           \
  X(Fmr,       1,    None,   kFp)                           \
  X(Mtfsfi,    1,    None,   kFp)                           \
  X(Fnabs,     1,    None,   kFp)                           \
  X(Fabs,      1,    None,   kFp)                           \
  X(Mffs,      1,    None,   kFp)                           \
  X(Mtfsf,     1,    None,   kFp)                           \
  /* paired singles */                                      \
  X(PsqL,      1,    None,   kFp)                           \
  X(PsqLu,     1,    A,      kFp)                           \
  X(PsqSt,     1,    None,   kFp)                           \
  X(PsqStu,    1,    A,      kFp)                           \
  X(PsqLx,     1,    None,   kFp)                           \
  X(PsqLux,    1,    A,      kFp)                           \
  X(PsqStx,    1,    None,   kFp)                           \
  X(PsqStux,   1,    A,      kFp)                           \
  X(DcbzL,     1,    None,   0)                             \
  X(PsCmpu0,   1,    None,   kFp)                           \
  X(PsCmpo0,   1,    None,   kFp)                           \
  X(PsCmpu1,   1,    None,   kFp)                           \
  X(PsCmpo1,   1,    None,   kFp)                           \
  X(PsNeg,     1,    None,   kFp)                           \
  X(PsMr,      1,    None,   kFp)                           \
  X(PsNabs,    1,    None,   kFp)                           \
  X(PsAbs,     1,    None,   kFp)                           \
  X(PsMerge00, 1,    None,   kFp)                           \
  X(PsMerge01, 1,    None,   kFp)                           \
  X(PsMerge10, 1,    None,   kFp)                           \
  X(PsMerge11, 1,    None,   kFp)                           \
  X(PsSum0,    1,    None,   kFp)                           \
  X(PsSum1,    1,    None,   kFp)                           \
  X(PsMuls0,   1,    None,   kFp)                           \
  X(PsMuls1,   1,    None,   kFp)                           \
  X(PsMadds0,  1,    None,   kFp)                           \
  X(PsMadds1,  1,    None,   kFp)                           \
  X(PsDiv,     17,   None,   kFp)                           \
  X(PsSub,     1,    None,   kFp)                           \
  X(PsAdd,     1,    None,   kFp)                           \
  X(PsSel,     1,    None,   kFp)                           \
  X(PsRes,     1,    None,   kFp)                           \
  X(PsMul,     1,    None,   kFp)                           \
  X(PsRsqrte,  1,    None,   kFp)                           \
  X(PsMsub,    1,    None,   kFp)                           \
  X(PsMadd,    1,    None,   kFp)                           \
  X(PsNmsub,   1,    None,   kFp)                           \
  X(PsNmadd,   1,    None,   kFp)

}  // namespace quillet
