#include "tools/quillet/analyze.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

constexpr uint32_t kNop = 0x60000000, kBlr = 0x4E800020, kDivwu = 0x7c642b96, kMullw = 0x7c6429d6,
                   kStmw = 0xbfa10008, kMulli = 0x1c640007, kMulhw = 0x7c642896, kFdivs = 0xec221824,
                   kFdiv = 0xfc221824, kFsubs = 0xec221828, kFmuls = 0xec2200f2, kFmadds = 0xec2220fa;

TextRange block_of(std::vector<uint32_t> special, size_t length) {
  TextRange t;
  t.start = 0x80003100;
  t.words = special;
  while (t.words.size() + 1 < length) t.words.push_back(kNop);
  t.words.push_back(kBlr);
  return t;
}

TEST(Analyze, BlockCosts) {
  struct { std::vector<uint32_t> special; size_t length; int cost; } cases[] = {
      {{kDivwu, kDivwu, kDivwu, kMullw, kMullw, kMullw}, 24, 153},
      {{kStmw, kMulli, kMulhw}, 25, 41},
      {{kFdivs}, 31, 47},
      {{kFdiv}, 3, 33},
      {{kFsubs, kFmuls, kFmuls, kFmadds}, 22, 22},
  };
  for (auto& c : cases) {
    TextRange t = block_of(c.special, c.length);
    auto plans = plan_chunks(t, 0, module_block_starts(t, {}), {}, true);
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_EQ(plans[0].blocks.size(), 1u);
    EXPECT_EQ(plans[0].blocks[0].cost, c.cost);
  }
}

TEST(Analyze, BlockStartsReturnSitesAndPages) {
  // 0: bl +8; 4: beq +8; 8: nop; c: b -0xc; 10: blr
  TextRange t;
  t.start = 0x80004000;
  t.words = {0x48000009, 0x41820008, kNop, 0x4BFFFFF4, kBlr};
  auto starts = module_block_starts(t, {});
  EXPECT_EQ(starts, (std::set<uint32_t>{0x80004000, 0x80004004, 0x80004008, 0x8000400C, 0x80004010}));
  auto plans = plan_chunks(t, 0, starts, {}, true);
  EXPECT_EQ(plans[0].return_sites, (std::set<uint32_t>{0x80004004}));
  // Pages of 16 KiB: a text of 0x4008 bytes gives two chunks named by their start.
  TextRange big;
  big.start = 0x800078A0;
  big.words.assign(0x4008 / 4, kNop);
  auto pages = plan_chunks(big, 0x4000, module_block_starts(big, {}), {}, true);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].start, 0x8000B8A0u);
  EXPECT_EQ(pages[1].size, 8u);
  EXPECT_EQ(pages[1].name, "func_8000B8A0");
  EXPECT_TRUE(pages[1].block_starts.count(0x8000B8A0));
}

TEST(Analyze, LoopKernelChoice) {
  // head: addi; addi; bdnz head  -> a kernel. A loop with a call or FP inside -> none.
  TextRange t;
  t.start = 0x80003100;
  t.words = {0x38630001, 0x38840001, 0x4200FFF8, kBlr,               // kernel
             0x38630001, 0x48000009, 0x4200FFF8, kBlr,               // bl inside
             0xFC201090, 0x38630001, 0x4200FFF8, kBlr};              // fmr inside
  auto plans = plan_chunks(t, 0, module_block_starts(t, {}), {}, true);
  ASSERT_EQ(plans[0].kernels.size(), 1u);
  EXPECT_EQ(plans[0].kernels[0].head, 0x80003100u);
  EXPECT_EQ(plans[0].kernels[0].exit, 0x8000310Cu);
  EXPECT_EQ(plans[0].kernels[0].cost, 3);
  // A hook at the head keeps the loop inline.
  auto hooked = plan_chunks(t, 0, module_block_starts(t, {0x80003100}), {0x80003100}, true);
  EXPECT_TRUE(hooked[0].kernels.empty());
  // Loops left inline keep their registers in locals across passes, unless they call.
  auto cached = [](const ChunkPlan& p) {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (const CachedLoop& l : p.loops) r.push_back({l.head, l.end});
    return r;
  };
  using Loops = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(cached(plans[0]), (Loops{{0x80003120, 0x8000312C}}));
  auto inline_only = plan_chunks(t, 0, module_block_starts(t, {}), {}, false);
  EXPECT_EQ(cached(inline_only[0]), (Loops{{0x80003100, 0x8000310C}, {0x80003120, 0x8000312C}}));
  EXPECT_TRUE(cached(hooked[0]) == (Loops{{0x80003120, 0x8000312C}}));
  // A loop of four passes set just before it stays inline; of forty, or of an unknown count, it
  // is outlined.  0: li r9,n; 4: mtctr r9; 8: addi; c: bdnz 8; 10: blr
  for (auto [n, outlined] : {std::pair{4u, false}, {40u, true}}) {
    TextRange few;
    few.start = 0x80003100;
    few.words = {0x39200000u | n, 0x7D2903A6, 0x38630001, 0x4200FFFC, kBlr};
    auto plan = plan_chunks(few, 0, module_block_starts(few, {}), {}, true);
    EXPECT_EQ(plan[0].kernels.size(), outlined ? 1u : 0u) << n;
    EXPECT_EQ(cached(plan[0]), outlined ? Loops{} : (Loops{{0x80003108, 0x80003110}})) << n;
  }
  // Of two nested loops only the inner one: 0: addi; 4: addi; 8: bdnz 4; c: bne 0.
  TextRange nest;
  nest.start = 0x80003100;
  nest.words = {0x38630001, 0x38840001, 0x4200FFFC, 0x4082FFF4, kBlr};
  auto nested = plan_chunks(nest, 0, module_block_starts(nest, {}), {}, false);
  EXPECT_EQ(cached(nested[0]), (Loops{{0x80003104, 0x8000310C}}));
}

TEST(Analyze, FunctionEntriesByEveryMeans) {
  TextRange t;
  t.start = 0x80003100;
  t.words = {kBlr,       0,          0x38600001, kBlr,   // 00: padding, then a function
             0x7fe00008, 0x38600002, kBlr,               // 10: trap; reached by a data word
             0x7fe00008, 0x38600003, kBlr,               // 1c: trap; its address built below
             0x3c608000, 0x38633120, 0x48000009,         // 28: lis r3,0x8000; addi r3,r3,0x3120; bl 38
             0x7fe00008, 0x38600004, kBlr};              // 34: trap; the bl's target
  // Data: a pointer, a jump table's entry (a case, not a function), a number, a pointer to 0.
  TextRange d;
  d.start = 0x80010000;
  d.words = {0x80003114, 0x8000313C, 0x12345678, 0x80003104};
  JumpTable table{0x80003000, 0x80010004, {0x8000313C}};
  auto entries = find_function_entries({&t}, {&d}, {table}, {0x80003100});
  EXPECT_EQ(entries, (std::set<uint32_t>{0x80003100, 0x80003108, 0x80003114, 0x80003120, 0x80003138}));
  // Each of them starts a block, so entering there charges it.
  auto starts = module_block_starts(t, entries);
  for (uint32_t e : entries) EXPECT_TRUE(starts.count(e)) << std::hex << e;
  // The recognizer's candidates: a non-zero word after a blr, a bl target.
  EXPECT_EQ(find_hle_candidates({&t}), (std::set<uint32_t>{0x80003110, 0x8000311C, 0x80003128, 0x80003138}));
}

TEST(Analyze, JumpTablesThatStayInTheChunk) {
  // 00: bctr; 04: addi; 08: b 10; 0c: addi; 10: addi; 14: addi; 18: blr.
  TextRange t;
  t.start = 0x80003100;
  t.words = {0x4e800420, 0x38630001, 0x48000008, 0x38630002, 0x38630003, 0x38630004, kBlr};
  const std::vector<uint32_t> good = {0x80003104, 0x8000310C, 0x80003110};
  struct {
    const char* what;
    uint32_t replaced;  // the table's second target becomes this
    std::vector<uint32_t> hooks;
    std::set<uint32_t> run_loop_only;
    bool stays;
  } cases[] = {
      {"every target a block of the chunk", 0x8000310C, {}, {}, true},
      {"a target inside a block", 0x80003114, {}, {}, false},
      {"a target outside the chunk", 0x80004000, {}, {}, false},
      {"a target that is a hook site", 0x8000310C, {0x8000310C}, {}, false},
      {"a target reached only through the run loop", 0x8000310C, {}, {0x8000310C}, false},
  };
  for (auto& c : cases) {
    IndirectTargets indirect{{JumpTable{0x80003100, 0x80010000, {0x80003110, c.replaced, 0x80003104, 0x80003110}}},
                             c.run_loop_only};
    std::set<uint32_t> extra(c.hooks.begin(), c.hooks.end());
    auto plans = plan_chunks(t, 0, module_block_starts(t, extra), c.hooks, true, indirect);
    if (c.stays) {
      EXPECT_EQ(plans[0].jumps, (std::map<uint32_t, std::vector<uint32_t>>{{0x80003100, good}})) << c.what;
    } else {
      EXPECT_TRUE(plans[0].jumps.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillet
