/*
 * Writes short PowerPC sequences into the test context's RAM as raw words and checks what the
 * decoders read back. The first test covers branch targets and immediates, the second the register
 * evaluator, and the third the evaluator that stops at a chosen call, followed by the lookup
 * through the small-data base. Word i of a sequence stands at f + 4 * i, which is where the
 * offsets passed to the decoders come from.
 */
#include "runtime/hle/finders.h"

#include <gtest/gtest.h>

#include "runtime/hle/hle_test_support.h"

namespace {

using zarn::hle::test::bl;
using zarn::hle::test::write_words;

class Finders : public zarn::hle::test::HleTest {};

TEST_F(Finders, BranchesAndImmediates) {
  const uint32_t f = 0x80010000;
  // In order: stwu, bl, lis r3 and addi r3 (0x80230000 + 0x4560), lwz r3 and lwz r4 off r13, b,
  // blr.
  write_words(ctx, f, {0x9421FFF0, bl(f + 4, 0x80001000), 0x3C608023, 0x38634560, 0x806D8010, 0x808D0010,
                       0x48000000, 0x4E800020});
  uint32_t v = 0;
  EXPECT_TRUE(zarn_hle_branch_target(ctx, f, 4, &v));
  EXPECT_EQ(v, 0x80001000u);
  EXPECT_FALSE(zarn_hle_branch_target(ctx, f, 24, &v));  // b without link
  EXPECT_FALSE(zarn_hle_branch_target(ctx, 0x7FFFFFF0, 0, &v));
  EXPECT_TRUE(zarn_hle_read_lis_addi(ctx, f, 8, 12, &v));
  EXPECT_EQ(v, 0x80234560u);
  EXPECT_FALSE(zarn_hle_read_lis_addi(ctx, 0, 8, 12, &v));
  EXPECT_FALSE(zarn_hle_read_lis_addi(ctx, f, 8, 16, &v));  // not an addi
  EXPECT_EQ(zarn_hle_scan_lis_addi(ctx, f, 32), 0x80234560u);
  EXPECT_EQ(zarn_hle_scan_lis_addi(ctx, f, 12), 0u);  // the pair ends past the size
  // Opcode 32 is lwz and 13 its base register. Matches count from 0, so n = 1 passes over
  // 0x806D8010 and takes 0x808D0010, and n = 2 finds nothing.
  EXPECT_TRUE(zarn_hle_scan_insn_imm(ctx, f, 32, 32, 13, 1, &v));
  EXPECT_EQ(v, 0x0010u);
  EXPECT_FALSE(zarn_hle_scan_insn_imm(ctx, f, 32, 32, 13, 2, &v));
  // The function's end at the end of RAM: nothing read past it.
  EXPECT_FALSE(zarn_hle_scan_insn_imm(ctx, 0x80000000 + 0x1900000 - 4, 64, 32, 13, 0, &v));
}

TEST_F(Finders, RegisterEvaluator) {
  // The lis + ori case needs a zero-extended immediate: 0xFFFF gives 0x8000FFFF, where a
  // sign-extended one would give 0x7FFFFFFF.
  struct Case {
    const char* name;
    std::vector<uint32_t> code;
    uint32_t reg;
    bool known;
    uint32_t value;
  } cases[] = {
      {"li", {0x38600005}, 3, true, 5},
      {"lis + addi", {0x3C608000, 0x38631234}, 3, true, 0x80001234},
      {"lis + ori", {0x3C808000, 0x6084FFFF}, 4, true, 0x8000FFFF},
      {"addis on a known base", {0x38A00010, 0x3CA50001}, 5, true, 0x00010010},
      {"mr", {0x38600007, 0x7C641B78}, 4, true, 7},
      {"load forgets", {0x38600007, 0x80630000}, 3, false, 0},
      {"rlwinm forgets rA", {0x38600007, 0x54640000 | (4 << 16) | (3 << 21)}, 4, false, 0},
      {"store leaves it", {0x38600007, 0x90610008}, 3, true, 7},
      {"stwu forgets its base", {0x38200100, 0x9421FFF0}, 1, false, 0},
      {"add forgets rD", {0x38600007, 0x7C632214}, 3, false, 0},
      {"cmpw leaves it", {0x38600007, 0x7C032000}, 3, true, 7},
      {"stops at blr", {0x38600001, 0x4E800020, 0x38600002}, 3, true, 1},
      {"lmw forgets to r31", {0x3BE00001, 0xBBA10008}, 31, false, 0},
  };
  const uint32_t f = 0x80020000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> code = c.code;
    // Pads with nops to the 32 bytes evaluated, so no word of the case before is left behind at f.
    code.resize(8, 0x60000000);
    write_words(ctx, f, code);
    uint32_t v = 0;
    EXPECT_EQ(zarn_hle_eval_register(ctx, f, 32, c.reg, &v), c.known);
    if (c.known) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST_F(Finders, EvaluateUntilTheNthCall) {
  const uint32_t f = 0x80030000, target = 0x80001000;
  // The calls stand at f + 4, f + 16 and f + 24; the first and last go to target, so n = 2 has no
  // call to stop at.
  write_words(ctx, f, {0x38600001, bl(f + 4, target), 0x3860000A, 0x388D0010, bl(f + 16, 0x80002000),
                       0x38A00003, bl(f + 24, target), 0x4E800020});
  uint32_t v = 0;
  EXPECT_TRUE(zarn_hle_eval_until(ctx, f, 32, target, 0, 3, 0, 0, &v));
  EXPECT_EQ(v, 1u);
  // r3 was set before the other call, which forgets r3-r12; r5 is set after it.
  EXPECT_FALSE(zarn_hle_eval_until(ctx, f, 32, target, 1, 3, 0, 0, &v));
  EXPECT_TRUE(zarn_hle_eval_until(ctx, f, 32, target, 1, 5, 0, 0, &v));
  EXPECT_EQ(v, 3u);
  // r4 = r13 + 16 is known only with a seed, and only until the next call.
  EXPECT_FALSE(zarn_hle_eval_until(ctx, f, 32, 0x80002000, 0, 4, 0, 0, &v));
  EXPECT_TRUE(zarn_hle_eval_until(ctx, f, 32, 0x80002000, 0, 4, 0x80400000, 0, &v));
  EXPECT_EQ(v, 0x80400010u);
  EXPECT_FALSE(zarn_hle_eval_until(ctx, f, 32, target, 2, 3, 0, 0, &v));

  zarn_hle_set_sda_base(ctx, 0x80400000);
  // No scan runs here: the function's address is passed in, and the entry supplies only the name
  // and the size of 32 bytes.
  catalog_ = {{"OSGetArenaHi", 32, 0, 0, 0}};
  use_catalog();
  EXPECT_EQ(zarn_hle_sda_var(ctx, f, "OSGetArenaHi", 14, 0), 0x80400010u);  // addi r4,r13,16
  EXPECT_EQ(zarn_hle_sda_var(ctx, f, "nothing", 14, 0), 0u);
  zarn_hle_set_sda_base(ctx, 0);
}

}  // namespace
