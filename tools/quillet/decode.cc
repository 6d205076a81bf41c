/*
 * Turns an instruction word into an Insn by switching on the primary opcode in its top six bits
 * and, for opcodes 4, 19, 31, 59 and 63, on an extended opcode in its low bits. The resulting Op
 * indexes kOps, which supplies the name, cost, register-write class and properties. gpr_writes
 * combines that class with the register fields of the word, so a wrong table row misleads it even
 * when the decoding is right.
 */
#include "tools/quillet/decode.h"

namespace quillet {
namespace {

struct OpInfo {
  const char* name;
  int cost;
  Writes writes;
  uint8_t properties;
};

// Expanded from the same QUILLET_OPS list as enum Op, so row n describes the Op with value n.
// info() indexes by that value with no bounds check and depends on the two staying in step.
constexpr OpInfo kOps[] = {
#define QUILLET_INFO(name, cost, writes, properties) {#name, cost, Writes::k##writes, properties},
    QUILLET_OPS(QUILLET_INFO)
#undef QUILLET_INFO
};

const OpInfo& info(Op op) { return kOps[static_cast<int>(op)]; }

// Takes the 10-bit extended opcode already shifted down, while the other helpers take the whole
// word. For blr, 0x4e800020, the caller passes 16, which gives kBclr.
Op decode_19(uint32_t xo) {
  switch (xo) {
    case 0: return Op::kMcrf;
    case 16: return Op::kBclr;
    case 33: return Op::kCrnor;
    case 50: return Op::kRfi;
    case 129: return Op::kCrandc;
    case 150: return Op::kIsync;
    case 193: return Op::kCrxor;
    case 225: return Op::kCrnand;
    case 257: return Op::kCrand;
    case 289: return Op::kCreqv;
    case 417: return Op::kCrorc;
    case 449: return Op::kCror;
    case 528: return Op::kBcctr;
    default: return Op::kUnknown;
  }
}

// Tries the full 10-bit extended opcode first, then the low 9 bits for arithmetic that may carry
// OE. For addo. (0x7c642e15) the 10-bit value is 778, which has no case; dropping the OE bit
// leaves 266, kAdd. No case of the first switch equals a 9-bit case with or without 512 added, and
// a new entry has to keep it so.
Op decode_31(uint32_t word) {
  switch ((word >> 1) & 0x3FF) {
    case 0: return Op::kCmp;
    case 4: return Op::kTw;
    case 19: return Op::kMfcr;
    case 20: return Op::kLwarx;
    case 23: return Op::kLwzx;
    case 24: return Op::kSlw;
    case 26: return Op::kCntlzw;
    case 28: return Op::kAnd;
    case 32: return Op::kCmpl;
    case 54: return Op::kCacheOp;  // dcbst
    case 55: return Op::kLwzux;
    case 60: return Op::kAndc;
    case 83: return Op::kMfmsr;
    case 86: return Op::kCacheOp;  // dcbf
    case 87: return Op::kLbzx;
    case 119: return Op::kLbzux;
    case 124: return Op::kNor;
    case 144: return Op::kMtcrf;
    case 146: return Op::kMtmsr;
    // stwcx. exists only with the record bit set, so the same opcode without it is not an
    // instruction.
    case 150: return (word & 1) ? Op::kStwcx : Op::kUnknown;
    case 151: return Op::kStwx;
    case 183: return Op::kStwux;
    case 215: return Op::kStbx;
    case 246: return Op::kDcbtst;
    case 247: return Op::kStbux;
    case 278: return Op::kDcbt;
    case 279: return Op::kLhzx;
    case 284: return Op::kEqv;
    case 311: return Op::kLhzux;
    case 316: return Op::kXor;
    case 339: return Op::kMfspr;
    case 343: return Op::kLhax;
    case 371: return Op::kMftb;
    case 375: return Op::kLhaux;
    case 407: return Op::kSthx;
    case 412: return Op::kOrc;
    case 439: return Op::kSthux;
    case 444: return Op::kOr;
    case 467: return Op::kMtspr;
    case 470: return Op::kCacheOp;  // dcbi
    case 476: return Op::kNand;
    case 512: return Op::kMcrxr;
    case 533: return Op::kLswx;
    case 534: return Op::kLwbrx;
    case 535: return Op::kLfsx;
    case 536: return Op::kSrw;
    case 567: return Op::kLfsux;
    case 597: return Op::kLswi;
    case 598: return Op::kSync;
    case 599: return Op::kLfdx;
    case 631: return Op::kLfdux;
    case 661: return Op::kStswx;
    case 662: return Op::kStwbrx;
    case 663: return Op::kStfsx;
    case 695: return Op::kStfsux;
    case 725: return Op::kStswi;
    case 727: return Op::kStfdx;
    case 759: return Op::kStfdux;
    case 790: return Op::kLhbrx;
    case 792: return Op::kSraw;
    case 824: return Op::kSrawi;
    case 854: return Op::kEieio;
    case 918: return Op::kSthbrx;
    case 922: return Op::kExtsh;
    case 954: return Op::kExtsb;
    case 982: return Op::kCacheOp;  // icbi
    case 983: return Op::kStfiwx;
    case 1014: return Op::kDcbz;
    default: break;
  }
  // XO-form arithmetic: the OE bit sits above a 9-bit extended opcode.
  switch ((word >> 1) & 0x1FF) {
    case 8: return Op::kSubfc;
    case 10: return Op::kAddc;
    // The high-word multiplies have no OE form, so a set OE bit makes the word unknown instead of
    // being ignored.
    case 11: return (word & 0x400) ? Op::kUnknown : Op::kMulhwu;
    case 40: return Op::kSubf;
    case 75: return (word & 0x400) ? Op::kUnknown : Op::kMulhw;
    case 104: return Op::kNeg;
    case 136: return Op::kSubfe;
    case 138: return Op::kAdde;
    case 200: return Op::kSubfze;
    case 202: return Op::kAddze;
    case 232: return Op::kSubfme;
    case 234: return Op::kAddme;
    case 235: return Op::kMullw;
    case 266: return Op::kAdd;
    case 459: return Op::kDivwu;
    case 491: return Op::kDivw;
    default: return Op::kUnknown;
  }
}

// Only five bits select the operation, because the bits above them can hold the frC operand. In
// fmadds f1,f2,f3,f4 (0xec2220fa) they give 29.
Op decode_59(uint32_t word) {
  switch ((word >> 1) & 31) {
    case 18: return Op::kFdivs;
    case 20: return Op::kFsubs;
    case 21: return Op::kFadds;
    case 24: return Op::kFres;
    case 25: return Op::kFmuls;
    case 28: return Op::kFmsubs;
    case 29: return Op::kFmadds;
    case 30: return Op::kFnmsubs;
    case 31: return Op::kFnmadds;
    default: return Op::kUnknown;
  }
}

// The five-bit forms come first, since frC may fill the bits above them; the rest need all ten
// bits. For fmr (0xfc201090) the low five bits are 8, which has no case, and the ten bits are 72,
// kFmr. None of the 10-bit cases ends in five bits that the first switch takes, which keeps the
// passes apart.
Op decode_63(uint32_t word) {
  switch ((word >> 1) & 31) {
    case 18: return Op::kFdiv;
    case 20: return Op::kFsub;
    case 21: return Op::kFadd;
    case 23: return Op::kFsel;
    case 25: return Op::kFmul;
    case 26: return Op::kFrsqrte;
    case 28: return Op::kFmsub;
    case 29: return Op::kFmadd;
    case 30: return Op::kFnmsub;
    case 31: return Op::kFnmadd;
    default: break;
  }
  switch ((word >> 1) & 0x3FF) {
    case 0: return Op::kFcmpu;
    case 12: return Op::kFrsp;
    case 14: return Op::kFctiw;
    case 15: return Op::kFctiwz;
    case 32: return Op::kFcmpo;
    case 38: return Op::kMtfsb1;
    case 40: return Op::kFneg;
    case 64: return Op::kMcrfs;
    case 70: return Op::kMtfsb0;
    case 72: return Op::kFmr;
    case 134: return Op::kMtfsfi;
    case 136: return Op::kFnabs;
    case 264: return Op::kFabs;
    case 583: return Op::kMffs;
    case 711: return Op::kMtfsf;
    default: return Op::kUnknown;
  }
}

Op decode_4(uint32_t word) {
  switch ((word >> 1) & 0x3FF) {
    case 0: return Op::kPsCmpu0;
    case 32: return Op::kPsCmpo0;
    case 40: return Op::kPsNeg;
    case 64: return Op::kPsCmpu1;
    case 72: return Op::kPsMr;
    case 96: return Op::kPsCmpo1;
    case 136: return Op::kPsNabs;
    case 264: return Op::kPsAbs;
    case 528: return Op::kPsMerge00;
    case 560: return Op::kPsMerge01;
    case 592: return Op::kPsMerge10;
    case 624: return Op::kPsMerge11;
    case 1014: return Op::kDcbzL;
    default: break;
  }
  switch ((word >> 1) & 63) {
    case 6: return Op::kPsqLx;
    case 7: return Op::kPsqStx;
    case 38: return Op::kPsqLux;
    case 39: return Op::kPsqStux;
    default: break;
  }
  switch ((word >> 1) & 31) {
    case 10: return Op::kPsSum0;
    case 11: return Op::kPsSum1;
    case 12: return Op::kPsMuls0;
    case 13: return Op::kPsMuls1;
    case 14: return Op::kPsMadds0;
    case 15: return Op::kPsMadds1;
    case 18: return Op::kPsDiv;
    case 20: return Op::kPsSub;
    case 21: return Op::kPsAdd;
    case 23: return Op::kPsSel;
    case 24: return Op::kPsRes;
    case 25: return Op::kPsMul;
    case 26: return Op::kPsRsqrte;
    case 28: return Op::kPsMsub;
    case 29: return Op::kPsMadd;
    case 30: return Op::kPsNmsub;
    case 31: return Op::kPsNmadd;
    default: return Op::kUnknown;
  }
}

Op decode_op(uint32_t w) {
  switch (w >> 26) {
    case 3: return Op::kTwi;
    case 4: return decode_4(w);
    case 7: return Op::kMulli;
    case 8: return Op::kSubfic;
    // The mask covers L and the reserved bit beside it, so either one set gives kUnknown:
    // 0x2c030000 is a compare, 0x2c230000 is not.
    case 10: return (w & 0x00600000) ? Op::kUnknown : Op::kCmpli;  // L = 1 is 64-bit only
    case 11: return (w & 0x00600000) ? Op::kUnknown : Op::kCmpi;
    case 12: return Op::kAddic;
    case 13: return Op::kAddicRc;
    case 14: return Op::kAddi;
    case 15: return Op::kAddis;
    case 16: return Op::kBc;
    case 17: return (w & 2) ? Op::kSc : Op::kUnknown;
    case 18: return Op::kB;
    case 19: return decode_19((w >> 1) & 0x3FF);
    case 20: return Op::kRlwimi;
    case 21: return Op::kRlwinm;
    case 23: return Op::kRlwnm;
    case 24: return Op::kOri;
    case 25: return Op::kOris;
    case 26: return Op::kXori;
    case 27: return Op::kXoris;
    case 28: return Op::kAndi;
    case 29: return Op::kAndis;
    case 31: return decode_31(w);
    case 32: return Op::kLwz;
    case 33: return Op::kLwzu;
    case 34: return Op::kLbz;
    case 35: return Op::kLbzu;
    case 36: return Op::kStw;
    case 37: return Op::kStwu;
    case 38: return Op::kStb;
    case 39: return Op::kStbu;
    case 40: return Op::kLhz;
    case 41: return Op::kLhzu;
    case 42: return Op::kLha;
    case 43: return Op::kLhau;
    case 44: return Op::kSth;
    case 45: return Op::kSthu;
    case 46: return Op::kLmw;
    case 47: return Op::kStmw;
    case 48: return Op::kLfs;
    case 49: return Op::kLfsu;
    case 50: return Op::kLfd;
    case 51: return Op::kLfdu;
    case 52: return Op::kStfs;
    case 53: return Op::kStfsu;
    case 54: return Op::kStfd;
    case 55: return Op::kStfdu;
    case 56: return Op::kPsqL;
    case 57: return Op::kPsqLu;
    case 59: return decode_59(w);
    case 60: return Op::kPsqSt;
    case 61: return Op::kPsqStu;
    case 63: return decode_63(w);
    default: return Op::kUnknown;
  }
}

}  // namespace

const char* op_name(Op op) { return info(op).name; }
uint8_t op_properties(Op op) { return info(op).properties; }

// Meaningful for kB and kBc only: any op but kB is read as a bc displacement, while bclr and bcctr
// branch through a register. For 0x4186fff8 at 0x80003110 the displacement is -8 and the result
// 0x80003108.
uint32_t Insn::branch_target() const {
  const uint32_t base = aa() ? 0u : addr;  // AA: the displacement is the address
  return op == Op::kB ? zarn::ppc::branch_target(base, word) : zarn::ppc::bc_target(base, word);
}

// The address does not affect the decoding; it is kept for branch_target. The op must be set
// before the cost lookup, and an unknown word takes the cost in the kUnknown row.
Insn decode(uint32_t word, uint32_t addr) {
  Insn in;
  in.word = word;
  in.addr = addr;
  in.op = decode_op(word);
  in.cost = info(in.op).cost;
  return in;
}

bool is_branch(Op op) { return op == Op::kB || op == Op::kBc || op == Op::kBclr || op == Op::kBcctr; }

bool is_fp(Op op) { return op_properties(op) & kFp; }

// Builds a mask from the table's write class. Class kA serves instructions whose rD slot holds a
// source: slwi r3,r4,2 (0x5483103a) has 4 there and writes r3.
uint32_t gpr_writes(const Insn& in) {
  const uint32_t d = 1u << in.rd(), a = 1u << in.ra();
  switch (info(in.op).writes) {
    case Writes::kNone: return 0;
    case Writes::kD: return d;
    case Writes::kA: return a;
    case Writes::kDA: return d | a;
    // Covers rD up to r31, so lmw r29 gives 0xE0000000.
    case Writes::kFromD: return ~0u << in.rd();
    case Writes::kString: {
      // A byte count of 0 means 32, and a partial word still writes a whole register. The list
      // wraps from r31 to r0: lswi r30,r3,12 needs (12 + 3) / 4 = 3 registers and gives
      // 0xC0000001.
      const uint32_t regs = ((in.rb() ? in.rb() : 32) + 3) / 4, first = in.rd();
      uint32_t m = 0;
      for (uint32_t k = 0; k < regs; ++k) m |= 1u << ((first + k) & 31);
      return m;
    }
    case Writes::kAll: return ~0u;
  }
  // Reached only by a class outside the cases above; reporting every register is the cautious
  // answer.
  return ~0u;
}

// Bit 0x10 ignores the condition and bit 0x04 leaves CTR alone; both must be set. blr has BO 20
// and passes, while beq with BO 12 fails.
bool bo_always(uint32_t bo) { return (bo & 0x14) == 0x14; }
// A clear 0x04 bit means the branch counts CTR down, as in bdnz with BO 16.
bool bo_decrements(uint32_t bo) { return (bo & 0x04) == 0; }

}  // namespace quillet
