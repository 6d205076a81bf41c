/* Integer instruction vectors: each operation runs over a table of operand pairs and XER
   inputs, and one line per operation reports a hash of its results (rD, XER, CR). Run under
   qemu-ppc as the reference and translated by the tests. */
#include "differential.h"

/* Runs integer PowerPC instructions over fixed operands and boils each operation down to one
   32-bit hash. The OP2 macro generates a function per operation that tries every pair from kValues
   with every XER input from kXer, 20 * 20 * 4 = 1600 runs, and folds rD, XER and CR after each
   one. Division has two hand-written functions instead, because some operand pairs have no defined
   quotient and must be skipped. vectors_run calls them all through a table and passes each name
   and hash to report. Apart from these constant tables the functions share no state, so no
   operation depends on another having run. */
static const u32 kValues[] = {0,          1,          2,          5,          0xFFFFFFFBu, 0x10,
                              0x1F,       0x20,       33,         34,         63,          0x7FFFFFFF,
                              0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFF0, 0xFFFFFFF1,  0x12345678,
                              0x0000FFFF, 0xFFFF0000};
/* XER inputs: all flags clear, CA alone, SO alone, and SO, OV and CA together. The carry-in forms
   need both CA states, and a preset SO shows whether it stays set and reaches the compared or
   recorded CR field. OP2 loops to a literal 4, so the table and that bound must change together. */
static const u32 kXer[] = {0, 0x20000000u, 0x80000000u, 0xE0000000u};
#define N_VALUES (sizeof kValues / sizeof kValues[0])


/* Runs `insn` with rD = %0, rA = %3, rB = %4 after setting XER and CR, then reads both. */
#define OP2(fname, insn)                                                                     \
  static u32 fname(void) {                                                                   \
    u32 h = 0x811C9DC5u, i, j, k;                                                            \
    for (i = 0; i < N_VALUES; ++i)                                                           \
      for (j = 0; j < N_VALUES; ++j)                                                         \
        for (k = 0; k < 4; ++k) {                                                            \
          u32 d = 0x5A5A5A5A, x, c;                                                          \
          __asm__ volatile("mtxer %5\n\tmtcrf 0xff, %6\n\t" insn "\n\tmfxer %1\n\tmfcr %2"   \
                           : "+&r"(d), "=&r"(x), "=&r"(c)                                    \
                           : "r"(kValues[i]), "r"(kValues[j]), "r"(kXer[k]), "r"(kValues[j]) \
                           : "xer", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"); \
          h = fold(fold(fold(h, d), x), c);                                                  \
        }                                                                                    \
    return h;                                                                                \
  }

/* rD starts as 0x5A5A5A5A, which gives the compares and CR operations a fixed value to fold and
   the rlwimi forms known bits to insert into. All of XER and CR is hashed, so a form without the
   dot or the o also shows that it leaves those flags alone. CR is loaded from the same value as
   rB, so the j loop still varies the input of one-operand forms. Masks whose start lies past their
   end wrap: 28, 3 keeps 0xF000000F. */
OP2(v_add, "add. %0, %3, %4")
OP2(v_addo, "addo. %0, %3, %4")
OP2(v_addc, "addc. %0, %3, %4")
OP2(v_addco, "addco %0, %3, %4")
OP2(v_adde, "adde. %0, %3, %4")
OP2(v_addeo, "addeo. %0, %3, %4")
OP2(v_addze, "addze. %0, %3")
OP2(v_addme, "addmeo. %0, %3")
OP2(v_subf, "subf. %0, %3, %4")
OP2(v_subfo, "subfo. %0, %3, %4")
OP2(v_subfc, "subfc. %0, %3, %4")
OP2(v_subfe, "subfe. %0, %3, %4")
OP2(v_subfeo, "subfeo %0, %3, %4")
OP2(v_subfze, "subfze. %0, %3")
OP2(v_subfme, "subfmeo. %0, %3")
OP2(v_neg, "nego. %0, %3")
OP2(v_addic, "addic. %0, %3, -1")
OP2(v_subfic, "subfic %0, %3, 33")
OP2(v_mullw, "mullw. %0, %3, %4")
OP2(v_mullwo, "mullwo. %0, %3, %4")
OP2(v_mulhw, "mulhw. %0, %3, %4")
OP2(v_mulhwu, "mulhwu %0, %3, %4")
OP2(v_mulli, "mulli %0, %3, -7")
OP2(v_and, "and. %0, %3, %4")
OP2(v_andc, "andc %0, %3, %4")
OP2(v_orc, "orc. %0, %3, %4")
OP2(v_nand, "nand %0, %3, %4")
OP2(v_nor, "nor. %0, %3, %4")
OP2(v_eqv, "eqv %0, %3, %4")
OP2(v_andi, "andi. %0, %3, 0x8001")
OP2(v_andis, "andis. %0, %3, 0x8001")
OP2(v_extsb, "extsb. %0, %3")
OP2(v_extsh, "extsh %0, %3")
OP2(v_cntlzw, "cntlzw. %0, %3")
OP2(v_slw, "slw. %0, %3, %4")
OP2(v_srw, "srw %0, %3, %4")
OP2(v_sraw, "sraw. %0, %3, %4")
OP2(v_srawi0, "srawi %0, %3, 0")
OP2(v_srawi4, "srawi. %0, %3, 4")
OP2(v_srawi31, "srawi %0, %3, 31")
OP2(v_rlwinm, "rlwinm. %0, %3, 5, 3, 29")
OP2(v_rlwinm_wrap, "rlwinm %0, %3, 7, 28, 3")
OP2(v_slwi, "slwi %0, %3, 9")
OP2(v_srwi, "srwi. %0, %3, 13")
OP2(v_rlwimi, "rlwimi. %0, %3, 12, 8, 19")
OP2(v_rlwimi_wrap, "rlwimi %0, %3, 3, 30, 1")
OP2(v_rlwnm, "rlwnm. %0, %3, %4, 4, 27")
OP2(v_cmpw, "cmpw cr3, %3, %4")
OP2(v_cmplw, "cmplw cr5, %3, %4")
OP2(v_cmpwi, "cmpwi cr0, %3, 0")
OP2(v_cmplwi, "cmplwi cr7, %3, 0")
OP2(v_cmpwi_neg, "cmpwi cr1, %3, -5")
OP2(v_crops, "cmpw cr1, %3, %4\n\tcrand 0, 4, 5\n\tcror 9, 6, 1\n\tcrxor 10, 4, 6\n\tcrnand 13, 5, 6\n\tcrnor 14, 4, 7\n\tcreqv 17, 5, 4\n\tcrandc 18, 6, 5\n\tcrorc 21, 4, 6")
OP2(v_crclr, "crxor 6, 6, 6")
OP2(v_crset, "creqv 25, 25, 25")
OP2(v_mcrf, "cmpw cr2, %3, %4\n\tmcrf cr6, cr2")
OP2(v_mcrxr, "mcrxr cr4")
OP2(v_mtcrf, "mtcrf 0x5a, %3")

static u32 v_divwu_safe(void) {
  /* Unsigned division by everything but 0, whose result the architecture leaves open. */
  u32 h = 0x811C9DC5u, i, j;
  /* Only the quotient is folded, since plain divwu changes neither XER nor CR; that is why there
     is no XER loop here. */
  for (i = 0; i < N_VALUES; ++i)
    for (j = 0; j < N_VALUES; ++j) {
      u32 d;
      /* A skipped pair adds nothing to the hash. kValues holds one zero, so 20 * 19 = 380
         quotients are folded. */
      if (kValues[j] == 0) continue;
      __asm__ volatile("divwu %0, %1, %2" : "=r"(d) : "r"(kValues[i]), "r"(kValues[j]));
      h = fold(h, d);
    }
  return h;
}

static u32 v_divw_safe(void) {
  /* Signed division away from the cases the architecture leaves undefined. */
  u32 h = 0x811C9DC5u, i, j;
  for (i = 0; i < N_VALUES; ++i)
    for (j = 0; j < N_VALUES; ++j) {
      /* The table words are reread as signed: 0xFFFFFFFB becomes -5, and -5 / 2 gives -2 because
         divw truncates toward zero. */
      int a = (int)kValues[i], b = (int)kValues[j], d;
      /* Besides a zero divisor, 0x80000000 / -1 is left out because +2^31 does not fit in 32
         signed bits. That leaves 400 - 20 - 1 = 379 quotients. */
      if (b == 0 || (a == (int)0x80000000 && b == -1)) continue;
      __asm__ volatile("divw %0, %1, %2" : "=r"(d) : "r"(a), "r"(b));
      h = fold(h, (u32)d);
    }
  return h;
}

/* Runs the operations in table order. A new OP2 function has to be added to ops as well, or it is
   never called; the loop bound follows the table's size. */
void vectors_run(void) {
  static const struct {
    /* The label passed to report, which is not always the exact mnemonic: "addme" runs addmeo. and
       "neg" runs nego. */
    const char* name;
    u32 (*fn)(void);
  } ops[] = {
      {"add", v_add},       {"addo", v_addo},       {"addc", v_addc},         {"addco", v_addco},
      {"adde", v_adde},     {"addeo", v_addeo},     {"addze", v_addze},       {"addme", v_addme},
      {"subf", v_subf},     {"subfo", v_subfo},     {"subfc", v_subfc},       {"subfe", v_subfe},
      {"subfeo", v_subfeo}, {"subfze", v_subfze},   {"subfme", v_subfme},     {"neg", v_neg},
      {"addic", v_addic},   {"subfic", v_subfic},   {"mullw", v_mullw},       {"mullwo", v_mullwo},
      {"mulhw", v_mulhw},   {"mulhwu", v_mulhwu},   {"mulli", v_mulli},       {"and", v_and},
      {"andc", v_andc},     {"orc", v_orc},         {"nand", v_nand},         {"nor", v_nor},
      {"eqv", v_eqv},       {"andi", v_andi},       {"andis", v_andis},       {"extsb", v_extsb},
      {"extsh", v_extsh},   {"cntlzw", v_cntlzw},   {"slw", v_slw},           {"srw", v_srw},
      {"sraw", v_sraw},     {"srawi0", v_srawi0},   {"srawi4", v_srawi4},     {"srawi31", v_srawi31},
      {"rlwinm", v_rlwinm}, {"rlwinm_wrap", v_rlwinm_wrap}, {"slwi", v_slwi}, {"srwi", v_srwi},
      {"rlwimi", v_rlwimi}, {"rlwimi_wrap", v_rlwimi_wrap}, {"rlwnm", v_rlwnm}, {"cmpw", v_cmpw},
      {"cmplw", v_cmplw},   {"cmpwi", v_cmpwi},     {"cmplwi", v_cmplwi},     {"cmpwi_neg", v_cmpwi_neg},
      {"crops", v_crops},   {"crclr", v_crclr},     {"crset", v_crset},       {"mcrf", v_mcrf},
      {"mcrxr", v_mcrxr},   {"mtcrf", v_mtcrf},     {"divwu", v_divwu_safe},       {"divw", v_divw_safe},
  };
  unsigned i;
  for (i = 0; i < sizeof ops / sizeof ops[0]; ++i) report(ops[i].name, ops[i].fn());
}
