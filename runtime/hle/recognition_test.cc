#include "runtime/hle/recognition.h"

#include <gtest/gtest.h>

#include "runtime/hle/hle_test_support.h"

namespace {

using zarn::hle::test::bl;
using zarn::hle::test::entry_for;
using zarn::hle::test::write_words;

constexpr uint32_t kBlr = 0x4E800020;

class Recognition : public zarn::hle::test::HleTest {};

// Range A at 0x80010000: [0] caller (bl to B's function), blr; f1 after blr; blr, 0, hidden.
// Range B at 0x80020000: blr, callee (only called from A); blr, 0, later (called from range C).
TEST_F(Recognition, CandidatesFollowBlrOrBlTargets) {
  const uint32_t a = 0x80010000, b = 0x80020000, c = 0x80030000;
  write_words(ctx, a, {0x9421FFF0, bl(a + 4, b + 4), kBlr,          // caller, not a candidate (range start)
                       0x38600001, kBlr,                           // f1 at a+12: after blr
                       0, 0x38600002, 0x38600003, kBlr});           // hidden at a+24: after blr and a zero word
  write_words(ctx, b, {kBlr, 0x38600004, 0x38600005, kBlr,          // callee at b+4 (also after blr)
                       0, 0x38600006, kBlr});                        // later at b+20: hidden, called from c
  write_words(ctx, c, {bl(c, b + 20), kBlr});
  catalog_ = {entry_for(ctx, "caller", a, 12), entry_for(ctx, "f1", a + 12, 8),
              entry_for(ctx, "hidden", a + 24, 12), entry_for(ctx, "callee", b + 4, 12),
              entry_for(ctx, "later", b + 20, 8)};
  use_catalog();
  ScanRange ranges[] = {{a, 36}, {b, 28}};
  EXPECT_EQ(zarn_hle_scan_sections(ctx, ranges, 2, "DOL"), 2u);
  uint32_t n = 0;
  EXPECT_EQ(zarn_hle_find(ctx, "f1", &n), a + 12);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(zarn_hle_find(ctx, "callee", &n), b + 4);
  EXPECT_EQ(zarn_hle_find(ctx, "hidden", &n), 0u);
  EXPECT_EQ(zarn_hle_find(ctx, "caller", &n), 0u);
  // The call from a later scan does not reach back into the earlier range.
  EXPECT_EQ(zarn_hle_scan_range(ctx, c, 8, "late"), 0u);
  EXPECT_EQ(zarn_hle_find(ctx, "later", &n), 0u);
  // A range outside RAM is skipped.
  ScanRange outside{0x7FFFFF00, 0x100};
  EXPECT_EQ(zarn_hle_scan_sections(ctx, &outside, 1, "x"), 0u);
  EXPECT_EQ(outside.size, 0u);
}

// A function at the start of its range, behind no blr, whose only caller lies in another range
// of the same scan: that bl alone makes it a candidate.
TEST_F(Recognition, ACallFromAnotherRangeOfTheScanMarksItsTarget) {
  const uint32_t a = 0x80010000, b = 0x80020000;
  write_words(ctx, a, {bl(a, b), kBlr});
  write_words(ctx, b, {0x38600007, kBlr});
  catalog_ = {entry_for(ctx, "across", b, 8)};
  use_catalog();
  ScanRange ranges[] = {{a, 8}, {b, 8}};
  EXPECT_EQ(zarn_hle_scan_sections(ctx, ranges, 2, "DOL"), 1u);
  uint32_t n = 0;
  EXPECT_EQ(zarn_hle_find(ctx, "across", &n), b);
  EXPECT_EQ(n, 1u);
}

TEST_F(Recognition, MaskedFieldsAndBranchesInsideTheFunction) {
  // The same body at two addresses with other data addresses and call targets.
  auto body = [](uint32_t at, uint32_t data, uint32_t target, uint32_t beq) {
    return std::vector<uint32_t>{kBlr, 0x3C600000 | (data >> 16), 0x38630000 | (data & 0xFFFF), 0x806D0000 | (data & 0xFFFF),
                                 bl(at + 16, target), beq, kBlr};
  };
  const uint32_t x = 0x80040000, y = 0x80050000;
  write_words(ctx, x, body(x, 0x80201234, 0x80001000, 0x4182FFF8));
  catalog_ = {entry_for(ctx, "fn", x + 4, 24)};
  write_words(ctx, y, body(y, 0x80305678, 0x80002000, 0x4182FFF8));
  write_words(ctx, y + 0x100, body(y + 0x100, 0x80305678, 0x80002000, 0x4182FFF4));  // inner bc changed
  use_catalog();
  EXPECT_EQ(zarn_hle_scan_range(ctx, y, 0x100 + 28, "y"), 1u);
  uint32_t n = 0;
  EXPECT_EQ(zarn_hle_find(ctx, "fn", &n), y + 4);
  EXPECT_EQ(n, 1u);
}

TEST_F(Recognition, DuplicateBodiesAndLookups) {
  const uint32_t a = 0x80010000;
  write_words(ctx, a, {kBlr, 0x38600001, kBlr, 0x38600002, kBlr, 0x38600001, kBlr, 0x38800000, 0x38600001, kBlr});
  catalog_ = {entry_for(ctx, "one", a + 4, 8), entry_for(ctx, "twin", a + 4, 8), entry_for(ctx, "LIBa", a + 12, 8),
              entry_for(ctx, "__LIBb", a + 28, 12), entry_for(ctx, "absent", a + 4, 8)};
  catalog_[4].size = 0;
  use_catalog();
  // "one" and "twin" match at a+4 and a+20; LIBa at a+12; __LIBb at a+28.
  EXPECT_EQ(zarn_hle_scan_range(ctx, a, 40, "DOL"), 6u);
  uint32_t n = 0, copies[4];
  EXPECT_EQ(zarn_hle_find(ctx, "twin", &n), a + 4);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(zarn_hle_find_copies(ctx, "one", copies, 1), 2u);
  EXPECT_EQ(copies[0], a + 4);
  EXPECT_EQ(zarn_hle_find_unique(ctx, "one", nullptr), 0u);
  uint32_t size = 0;
  EXPECT_EQ(zarn_hle_find_unique(ctx, "LIBa", &size), a + 12);
  EXPECT_EQ(size, 8u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(zarn_native_find(ctx, "one"), a + 4);
  EXPECT_EQ(zarn_native_find(ctx, "nothing"), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarn native: one recognized several times by signature\nzarn native: nothing not found by signature\n");
  EXPECT_EQ(zarn_hle_find(ctx, "absent", &n), 0u);

  uint32_t start = 0;
  EXPECT_STREQ(zarn_hle_find_containing(ctx, a + 16, &start), "LIBa");
  EXPECT_EQ(start, a + 12);
  EXPECT_EQ(zarn_hle_find_containing(ctx, a + 40, &start), nullptr);
  EXPECT_TRUE(zarn_hle_name_has_prefix("__LIBb", "LIB"));
  EXPECT_FALSE(zarn_hle_name_has_prefix("xLIB", "LIB"));
  uint32_t low = 0, high = 0;
  ASSERT_TRUE(zarn_hle_library_range(ctx, "LIB", &low, &high));
  EXPECT_EQ(low, a + 12);
  EXPECT_EQ(high, a + 40);
  EXPECT_FALSE(zarn_hle_library_range(ctx, "one", &low, &high));  // only copies recognized once count

  EXPECT_EQ(hle_report(),
               "HLE: 2 catalog functions recognized once, 2 several times, 1 absent (5 in total); 0 active "
               "replacements\n");
}

TEST_F(Recognition, ScanningTheSameCodeAgainAddsNoCopies) {
  // A module linked, unlinked and linked again at its fixed slot is scanned twice.
  const uint32_t a = 0x81800000;
  write_words(ctx, a, {kBlr, 0x38600009, kBlr});
  catalog_ = {entry_for(ctx, "relfn", a + 4, 8)};
  use_catalog();
  EXPECT_EQ(zarn_hle_scan_range(ctx, a, 12, "rel"), 1u);
  EXPECT_EQ(zarn_hle_scan_range(ctx, a, 12, "rel"), 1u);
  uint32_t n = 0;
  EXPECT_EQ(zarn_hle_find(ctx, "relfn", &n), a + 4);
  EXPECT_EQ(n, 1u);
}

TEST_F(Recognition, TableKeepsTheFirst4096Matches) {
  const uint32_t a = 0x80100000;
  std::vector<uint32_t> words;
  for (int i = 0; i < 4100; ++i) words.insert(words.end(), {kBlr, 0x38600007});
  words.push_back(kBlr);
  write_words(ctx, a, words);
  catalog_ = {entry_for(ctx, "f", a + 4, 8)};
  use_catalog();
  EXPECT_EQ(zarn_hle_scan_range(ctx, a, uint32_t(words.size() * 4), "DOL"), 4100u);
  uint32_t stored = 0;
  zarn_hle_recognized(ctx, &stored);
  EXPECT_EQ(stored, 4096u);
  uint32_t n = 0;
  zarn_hle_find(ctx, "f", &n);
  EXPECT_EQ(n, 4096u);
}

TEST_F(Recognition, BuiltCatalogHasTheSdkListAndAnEmptyTableReportsAllAbsent) {
  zarn_hle_set_catalog(ctx, nullptr, 0);
  uint32_t count = 0;
  const CatalogEntry* catalog = zarn_hle_catalog(ctx, &count);
  ASSERT_EQ(count, 766u);
  EXPECT_STREQ(catalog[0].name, "memset");
  EXPECT_STREQ(catalog[765].name, "__DSP_remove_task");
  EXPECT_EQ(hle_report(),
               "HLE: 0 catalog functions recognized once, 0 several times, 766 absent (766 in total); 0 active "
               "replacements\n");
}

}  // namespace
