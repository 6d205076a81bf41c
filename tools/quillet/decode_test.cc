#include "tools/quillet/decode.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct Case {
  uint32_t word;
  Op op;
};

// Words assembled by powerpc-linux-gnu-as -mgekko from the listed source lines.
const Case kCases[] = {
    {0x7c642a14, Op::kAdd},  // add     r3,r4,r5
    {0x7c642e15, Op::kAdd},  // addo.   r3,r4,r5
    {0x7c642814, Op::kAddc},  // addc    r3,r4,r5
    {0x7c642914, Op::kAdde},  // adde    r3,r4,r5
    {0x7c640194, Op::kAddze},  // addze   r3,r4
    {0x7c6401d4, Op::kAddme},  // addme   r3,r4
    {0x7c642850, Op::kSubf},  // subf    r3,r4,r5
    {0x7c642810, Op::kSubfc},  // subfc   r3,r4,r5
    {0x7c642910, Op::kSubfe},  // subfe   r3,r4,r5
    {0x7c640190, Op::kSubfze},  // subfze  r3,r4
    {0x7c6401d0, Op::kSubfme},  // subfme  r3,r4
    {0x7c6400d0, Op::kNeg},  // neg     r3,r4
    {0x7c6429d6, Op::kMullw},  // mullw   r3,r4,r5
    {0x7c642896, Op::kMulhw},  // mulhw   r3,r4,r5
    {0x7c642816, Op::kMulhwu},  // mulhwu  r3,r4,r5
    {0x7c642bd6, Op::kDivw},  // divw    r3,r4,r5
    {0x7c642b96, Op::kDivwu},  // divwu   r3,r4,r5
    {0x3864ffff, Op::kAddi},  // addi    r3,r4,-1
    {0x3c640001, Op::kAddis},  // addis   r3,r4,1
    {0x30640001, Op::kAddic},  // addic   r3,r4,1
    {0x34640001, Op::kAddicRc},  // addic.  r3,r4,1
    {0x20640021, Op::kSubfic},  // subfic  r3,r4,33
    {0x1c640007, Op::kMulli},  // mulli   r3,r4,7
    {0x2c030000, Op::kCmpi},  // cmpwi   r3,0
    {0x28030000, Op::kCmpli},  // cmplwi  r3,0
    {0x7c832000, Op::kCmp},  // cmpw    cr1,r3,r4
    {0x7c032040, Op::kCmpl},  // cmplw   r3,r4
    {0x70830001, Op::kAndi},  // andi.   r3,r4,1
    {0x74830001, Op::kAndis},  // andis.  r3,r4,1
    {0x60000000, Op::kOri},  // nop
    {0x64830001, Op::kOris},  // oris    r3,r4,1
    {0x68830001, Op::kXori},  // xori    r3,r4,1
    {0x6c830001, Op::kXoris},  // xoris   r3,r4,1
    {0x5483103a, Op::kRlwinm},  // slwi    r3,r4,2
    {0x5083442e, Op::kRlwimi},  // rlwimi  r3,r4,8,16,23
    {0x5c83283e, Op::kRlwnm},  // rotlw   r3,r4,r5
    {0x7c832838, Op::kAnd},  // and     r3,r4,r5
    {0x7c832878, Op::kAndc},  // andc    r3,r4,r5
    {0x7c832b78, Op::kOr},  // or      r3,r4,r5
    {0x7c832b38, Op::kOrc},  // orc     r3,r4,r5
    {0x7c832a78, Op::kXor},  // xor     r3,r4,r5
    {0x7c832bb8, Op::kNand},  // nand    r3,r4,r5
    {0x7c8328f8, Op::kNor},  // nor     r3,r4,r5
    {0x7c832a38, Op::kEqv},  // eqv     r3,r4,r5
    {0x7c830774, Op::kExtsb},  // extsb   r3,r4
    {0x7c830734, Op::kExtsh},  // extsh   r3,r4
    {0x7c830034, Op::kCntlzw},  // cntlzw  r3,r4
    {0x7c832830, Op::kSlw},  // slw     r3,r4,r5
    {0x7c832c30, Op::kSrw},  // srw     r3,r4,r5
    {0x7c832e30, Op::kSraw},  // sraw    r3,r4,r5
    {0x7c832670, Op::kSrawi},  // srawi   r3,r4,4
    {0x7c600026, Op::kMfcr},  // mfcr    r3
    {0x7c6ff120, Op::kMtcrf},  // mtcr    r3
    {0x4c800000, Op::kMcrf},  // mcrf    cr1,cr0
    {0x7d000400, Op::kMcrxr},  // mcrxr   cr2
    {0x4cc63182, Op::kCrxor},  // crclr   4*cr1+eq
    {0x4c221b82, Op::kCror},  // cror    gt,eq,so
    {0x7c0802a6, Op::kMfspr},  // mflr    r0
    {0x7c6903a6, Op::kMtspr},  // mtctr   r3
    {0x7c70faa6, Op::kMfspr},  // mfhid0  r3
    {0x7c70e3a6, Op::kMtspr},  // mtgqr   0,r3
    {0x7c6000a6, Op::kMfmsr},  // mfmsr   r3
    {0x7c600124, Op::kMtmsr},  // mtmsr   r3
    {0x7c6c42e6, Op::kMftb},  // .long 0x7c6c42e6
    {0x48000008, Op::kB},  // b       0x108
    {0x48000009, Op::kB},  // bl      0x10c
    {0x4e800020, Op::kBclr},  // blr
    {0x4e800421, Op::kBcctr},  // bctrl
    {0x4186fff8, Op::kBc},  // beq+    cr1,0x108
    {0x4200fffc, Op::kBc},  // bdnz+   0x110
    {0x0fe00000, Op::kTwi},  // twui    r0,0
    {0x7c832008, Op::kTw},  // tweq    r3,r4
    {0x44000002, Op::kSc},  // sc
    {0x4c000064, Op::kRfi},  // rfi
    {0x7c0004ac, Op::kSync},  // sync
    {0x4c00012c, Op::kIsync},  // isync
    {0x7c0006ac, Op::kEieio},  // eieio
    {0x7c0327ec, Op::kDcbz},  // dcbz    r3,r4
    {0x7ca33caa, Op::kLswi},  // lswi    r5,r3,7
    {0x7ca3242a, Op::kLswx},  // lswx    r5,r3,r4
    {0x7ca305aa, Op::kStswi},  // stswi   r5,r3,32
    {0x7ca3252a, Op::kStswx},  // stswx   r5,r3,r4
    {0x7c0320ac, Op::kCacheOp},  // dcbf    r3,r4
    {0x7c0327ac, Op::kCacheOp},  // icbi    r3,r4
    {0x7c03222c, Op::kDcbt},  // dcbt    r3,r4
    {0x80610008, Op::kLwz},  // lwz     r3,8(r1)
    {0x84610008, Op::kLwzu},  // lwzu    r3,8(r1)
    {0x7c64282e, Op::kLwzx},  // lwzx    r3,r4,r5
    {0x9421ffe0, Op::kStwu},  // stwu    r1,-32(r1)
    {0x7c6429ee, Op::kStbux},  // stbux   r3,r4,r5
    {0xa8640000, Op::kLha},  // lha     r3,0(r4)
    {0x7c642e2c, Op::kLhbrx},  // lhbrx   r3,r4,r5
    {0x7c642d2c, Op::kStwbrx},  // stwbrx  r3,r4,r5
    {0xbba10008, Op::kLmw},  // lmw     r29,8(r1)
    {0xbfa10008, Op::kStmw},  // stmw    r29,8(r1)
    {0x7c602028, Op::kLwarx},  // lwarx   r3,0,r4
    {0x7c60212d, Op::kStwcx},  // stwcx.  r3,0,r4
    {0xc0230000, Op::kLfs},  // lfs     f1,0(r3)
    {0xcc230008, Op::kLfdu},  // lfdu    f1,8(r3)
    {0x7c23252e, Op::kStfsx},  // stfsx   f1,r3,r4
    {0x7c2327ae, Op::kStfiwx},  // stfiwx  f1,r3,r4
    {0xec22182a, Op::kFadds},  // fadds   f1,f2,f3
    {0xec221824, Op::kFdivs},  // fdivs   f1,f2,f3
    {0xec2200f2, Op::kFmuls},  // fmuls   f1,f2,f3
    {0xec2220fa, Op::kFmadds},  // fmadds  f1,f2,f3,f4
    {0xec2220fc, Op::kFnmsubs},  // fnmsubs f1,f2,f3,f4
    {0xec201030, Op::kFres},  // fres    f1,f2
    {0xfc22182a, Op::kFadd},  // fadd    f1,f2,f3
    {0xfc221824, Op::kFdiv},  // fdiv    f1,f2,f3
    {0xfc2200f2, Op::kFmul},  // fmul    f1,f2,f3
    {0xfc2220fa, Op::kFmadd},  // fmadd   f1,f2,f3,f4
    {0xfc2220ee, Op::kFsel},  // fsel    f1,f2,f3,f4
    {0xfc201034, Op::kFrsqrte},  // frsqrte f1,f2
    {0xfc011000, Op::kFcmpu},  // fcmpu   cr0,f1,f2
    {0xfc811040, Op::kFcmpo},  // fcmpo   cr1,f1,f2
    {0xfc201018, Op::kFrsp},  // frsp    f1,f2
    {0xfc20101e, Op::kFctiwz},  // fctiwz  f1,f2
    {0xfc201090, Op::kFmr},  // fmr     f1,f2
    {0xfc201050, Op::kFneg},  // fneg    f1,f2
    {0xfc201210, Op::kFabs},  // fabs    f1,f2
    {0xfc201110, Op::kFnabs},  // fnabs   f1,f2
    {0xfc20048e, Op::kMffs},  // mffs    f1
    {0xfdfe0d8e, Op::kMtfsf},  // mtfsf   255,f1
    {0xfc60004c, Op::kMtfsb1},  // mtfsb1  3
    {0xe0232008, Op::kPsqL},  // psq_l   f1,8(r3),0,2
    {0xf423bff8, Op::kPsqStu},  // psq_stu f1,-8(r3),1,3
    {0x1023228c, Op::kPsqLx},  // psq_lx  f1,r3,r4,0,5
    {0x102327ce, Op::kPsqStux},  // psq_stux f1,r3,r4,1,7
    {0x1022182a, Op::kPsAdd},  // ps_add  f1,f2,f3
    {0x10221828, Op::kPsSub},  // ps_sub  f1,f2,f3
    {0x102200f2, Op::kPsMul},  // ps_mul  f1,f2,f3
    {0x102220fa, Op::kPsMadd},  // ps_madd f1,f2,f3,f4
    {0x102220fc, Op::kPsNmsub},  // ps_nmsub f1,f2,f3,f4
    {0x102220d4, Op::kPsSum0},  // ps_sum0 f1,f2,f3,f4
    {0x102200da, Op::kPsMuls1},  // ps_muls1 f1,f2,f3
    {0x102220dc, Op::kPsMadds0},  // ps_madds0 f1,f2,f3,f4
    {0x10221824, Op::kPsDiv},  // ps_div  f1,f2,f3
    {0x10201030, Op::kPsRes},  // ps_res  f1,f2
    {0x10201034, Op::kPsRsqrte},  // ps_rsqrte f1,f2
    {0x10221ca0, Op::kPsMerge10},  // ps_merge10 f1,f2,f3
    {0x10201090, Op::kPsMr},  // ps_mr   f1,f2
    {0x10201050, Op::kPsNeg},  // ps_neg  f1,f2
    {0x10201210, Op::kPsAbs},  // ps_abs  f1,f2
    {0x110110c0, Op::kPsCmpo1},  // ps_cmpo1 cr2,f1,f2
    {0x102220ee, Op::kPsSel},  // ps_sel  f1,f2,f3,f4
    {0x100327ec, Op::kDcbzL},  // dcbz_l  r3,r4
};

TEST(Decode, AssembledWordsDecodeToTheirInstruction) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decode(c.word, 0x80003100).op, c.op) << std::hex << c.word << " decoded as " << op_name(decode(c.word, 0).op);
  }
}

TEST(Decode, UnknownAndReservedForms) {
  // Primary 0, 64-bit compares (L = 1), reserved extended opcodes.
  for (uint32_t w : {0x00000000u, 0x2C230000u, 0x7C0000E6u, 0xFC00004Au, 0x44000000u}) {
    EXPECT_EQ(decode(w, 0).op, Op::kUnknown) << std::hex << w;
  }
}

TEST(Decode, Costs) {
  struct { uint32_t word; int cost; } costs[] = {
      {0x1c640007, 3}, {0x7c6429d6, 5}, {0x7c642896, 5}, {0x7c642816, 6}, {0x7c642bd6, 40},
      {0x7c642b96, 40}, {0xec221824, 17}, {0xfc221824, 31}, {0xbfa10008, 11}, {0x7c642a14, 1},
      {0x7ca33caa, 12}, {0x7ca305aa, 11},  // lswi and stswi weigh as lmw and stmw
  };
  for (auto& c : costs) EXPECT_EQ(decode(c.word, 0).cost, c.cost) << std::hex << c.word;
}

TEST(Decode, RegistersWritten) {
  struct { uint32_t word; uint32_t gprs; } cases[] = {
      {0x3864ffff, 1u << 3},              // addi r3,r4,-1
      {0x5483103a, 1u << 3},              // slwi r3,r4,2 (rA)
      {0x84640008, 1u << 3 | 1u << 4},    // lwzu r3,8(r4)
      {0x9421ffe0, 1u << 1},              // stwu r1,-32(r1)
      {0x7c832000, 0},                    // cmpw cr1,r3,r4
      {0x7d2903a6, 0},                    // mtctr r9
      {0x48000009, 0},                    // bl .+8
      {0xbba10008, 0xE0000000u},          // lmw r29,8(r1)
      {0x7fc364aa, 0xC0000001u},          // lswi r30,r3,12: r30, r31, r0
      {0x00000000, ~0u},                  // not an instruction
  };
  for (auto& c : cases) EXPECT_EQ(gpr_writes(decode(c.word, 0)), c.gprs) << std::hex << c.word;
}

TEST(Decode, Fields) {
  Insn b = decode(0x4186fff8, 0x80003110);  // beq cr1, .-8
  EXPECT_EQ(b.branch_target(), 0x80003108u);
  EXPECT_EQ(b.bo(), 12u);
  EXPECT_EQ(b.bi(), 6u);
  Insn bl = decode(0x4BFFFFFD, 0x80003100);  // bl .-4
  EXPECT_TRUE(bl.lk());
  EXPECT_EQ(bl.branch_target(), 0x800030FCu);
  EXPECT_EQ(decode(0x7c70faa6, 0).spr(), 1008u);  // mfspr r3, HID0
  EXPECT_EQ(decode(0x7c6c42e6, 0).spr(), 268u);   // mftb
  Insn q = decode(0xf423bff8, 0);                 // psq_stu f1,-8(r3),1,3
  EXPECT_EQ(q.psq_d(), -8);
  EXPECT_TRUE(q.psq_w());
  EXPECT_EQ(q.psq_i(), 3u);
  Insn qx = decode(0x102327ce, 0);  // psq_stux f1,r3,r4,1,7
  EXPECT_TRUE(qx.psq_w());
  EXPECT_EQ(qx.psq_i(), 7u);
  EXPECT_TRUE(decode(0x7c642e15, 0).oe());  // addo.
  EXPECT_TRUE(decode(0x7c642e15, 0).rc());
  EXPECT_TRUE(is_fp(Op::kPsqL));
  EXPECT_TRUE(is_fp(Op::kStfiwx));
  EXPECT_FALSE(is_fp(Op::kDcbzL));
  EXPECT_FALSE(is_fp(Op::kLwz));
}

}  // namespace
}  // namespace quillet
