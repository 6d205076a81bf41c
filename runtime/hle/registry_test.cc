/*
 * Tests the replacement registry against a small simulated guest: installing and marking, choosing
 * among several copies, the stack fill and forced-argument parsers, and synchronous guest calls.
 * The fixture supplies the context, its CPU state and a catalog that individual tests fill in.
 * Many checks compare the captured stderr text, so the wording of the messages is part of what is
 * tested. Captures also swallow the hook warnings that installs print when no hook list is set.
 */
#include "runtime/hle/registry.h"

#include <gtest/gtest.h>

#include <optional>

#include "portable/testing/temp_dir.h"
#include "runtime/hle/hle_test_support.h"
#include "runtime/log/log.h"

namespace {

using zarn::hle::test::entry_for;
using zarn::testing::EnvGuard;
using zarn::hle::test::write_words;

// The PowerPC return instruction, which ends each small function laid out in the copy choice test.
constexpr uint32_t kBlr = 0x4E800020;

// Two separate functions, so that a test can tell from the stored pointer which install won.
bool native_a(CpuContext*, uint32_t) { return false; }
bool native_b(CpuContext*, uint32_t) { return false; }

class Registry : public zarn::hle::test::HleTest {};

TEST_F(Registry, InstallReplacesAtTheSameAddressAndMarksCandidates) {
  // Static because the registry keeps the pointer, and in ascending order because it is searched
  // by bisection.
  static const uint32_t hooks[] = {0x80010000, 0x80010010};
  zarn_hle_set_hook_list(ctx, hooks, 2);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(zarn_hle_install(ctx, 0x80010000, "first", native_a));
  // A nonzero count makes the reset by the second install visible.
  zarn_hle_table_find(ctx, 0x80010000)->calls = 5;
  EXPECT_TRUE(zarn_hle_install(ctx, 0x80010000, "second", native_b));
  EXPECT_TRUE(zarn_hle_install(ctx, 0xF0001000, "service", native_a));  // no hook check above 0xEFFFFFFF
  // Silence shows that the hooked address passed the list check and that the service address
  // skipped it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Three installs, two entries: the second one took over the first one's slot.
  EXPECT_EQ(zarn_hle_table_count(ctx), 2u);
  const HleReplacement* e = zarn_hle_table_find(ctx, 0x80010000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->native, native_b);
  EXPECT_STREQ(e->name, "second");
  EXPECT_EQ(e->calls, 0u);
  EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0x80010000));
  // The next word has its own bit, so marking one address must not mark its neighbour.
  EXPECT_FALSE(zarn_hle_is_candidate(ctx, 0x80010004));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_hle_install(ctx, 0, "zero", native_a));  // 0 marks a free slot
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zarn hle: zero: no replacement at address 0\n");
  EXPECT_EQ(zarn_hle_table_count(ctx), 2u);

  testing::internal::CaptureStderr();
  // 0x80010008 lies between the two hooks but is not one of them: the install succeeds and still
  // warns.
  EXPECT_TRUE(zarn_hle_install(ctx, 0x80010008, "nohook", native_a));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarn hle: nohook (80010008) was not compiled with a hook: only the calls that go through the chassis will "
            "be replaced (add the address to game.toml, [hle.hooks])\n");
}

// The lines follow the table's slots (0x80010000 probes slot 0, 0x80010040 slot 784), not the
// order of installation.
TEST_F(Registry, ReportListsReplacementsInTableSlotOrderWithTheTraceOn) {
  // Neither address has a hook in this test, so the captured warnings are dropped.
  testing::internal::CaptureStderr();
  zarn_hle_install(ctx, 0x80010040, "OSPanic", native_b);
  zarn_hle_install(ctx, 0x80010000, "OSReport", native_a);
  testing::internal::GetCapturedStderr();
  zarn_hle_table_find(ctx, 0x80010040)->calls = 3;
  // The catalog's one function has not been recognized, which accounts for the "1 absent (1 in
  // total)" in the report. The replacements are listed regardless, since they come from the table.
  catalog_ = {{"OSReport", 0, 0, 0, 0}};
  use_catalog();
  zarn_hle_set_trace(ctx, true);
  EXPECT_EQ(hle_report(),
               "HLE: 0 catalog functions recognized once, 0 several times, 1 absent (1 in total); 2 active "
               "replacements\n"
               "  replacement OSReport   80010000: 0 calls\n"
               "  replacement OSPanic    80010040: 3 calls\n");
}

TEST_F(Registry, AHostCallFilterBeginningWithZeroLeavesNoBitmap) {
  struct Row {
    const char* value;
    bool filtered;
  };
  const Row rows[] = {{"0", false}, {"0 and a longer text after it", false}, {"1", true}, {"", true}, {nullptr, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    // The filter setting is read when a bitmap has to be made, so both the pointer and the vector
    // are cleared for each row; otherwise the first bitmap would hide the later settings.
    ctx->hle_candidates = nullptr;  // no bitmap yet
    hle_.candidates.clear();
    // A null value stands for the unset variable.
    EnvGuard filter("ZARN_HOST_CALL_FILTER", r.value);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(zarn_hle_install(ctx, 0x80010000, "f", native_a));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->hle_candidates != nullptr, r.filtered);
    // The installed address counts as a candidate in both modes, by its bit or for want of a
    // bitmap.
    EXPECT_TRUE(zarn_hle_is_candidate(ctx, 0x80010000));
    // Without the bitmap every block goes to the dispatch callback.
    EXPECT_EQ(zarn_hle_is_candidate(ctx, 0x80010004), !r.filtered);
  }
}

// Copies: "dup" at LIB functions' side and elsewhere; anchors and neighbours pick one.
TEST_F(Registry, CopyChoiceByAnchorNeighbourAndLibrary) {
  // The offsets below count from this base. Both copies of "dup" have identical code, as do both
  // copies of "dup2", so the bytes alone cannot tell them apart.
  const uint32_t a = 0x80010000;
  // a+4 LIBfirst(8) a+12 dup(8) a+20 LIBnext(8) | a+32 dup(8) | a+44 other(8) a+52 dup2(8) a+60 dup2(8)
  write_words(ctx, a, {kBlr, 0x38600001, kBlr, 0x38600002, kBlr, 0x38600003, kBlr, kBlr,
                       0x38600002, kBlr, kBlr, 0x38600004, kBlr, 0x38600005, kBlr, 0x38600005, kBlr});
  // Each duplicated function has one catalog entry made from its first copy; the scan has to find
  // the second one.
  catalog_ = {entry_for(ctx, "LIBfirst", a + 4, 8), entry_for(ctx, "dup", a + 12, 8),
              entry_for(ctx, "LIBnext", a + 20, 8), entry_for(ctx, "other", a + 44, 8),
              entry_for(ctx, "dup2", a + 52, 8)};
  use_catalog();
  // Covers the 17 words written above.
  zarn_hle_scan_range(ctx, a, 17 * 4, "DOL");
  uint32_t n = 0;
  zarn_hle_find(ctx, "dup", &n);
  // The cases below mean nothing unless "dup" is really ambiguous, so the test stops here if it is
  // not.
  ASSERT_EQ(n, 2u);

  const char* anchor_first[] = {"LIBfirst"};
  const char* anchor_other[] = {"other"};
  // "dup" has two copies itself, so it cannot serve as an anchor and the search moves on to the
  // neighbour.
  const char* anchor_bad[] = {"dup"};
  // One row per way of choosing. For "dup" the anchor gives a+4 plus 8, and the neighbour gives
  // the copy ending at a+20; both mean a+12. For "dup2" the anchor at a+44 leads to a+52.
  struct Case {
    const char* name;
    const char* library;
    const char* const* anchors;
    uint32_t anchor_count;
    const char* neighbour;
    uint32_t expected;  // 0: no replacement
  } cases[] = {
      {"LIBfirst", "X", nullptr, 0, nullptr, a + 4},         // one copy
      {"dup", "X", anchor_first, 1, nullptr, a + 12},        // right after the anchor
      {"dup", "X", anchor_bad, 1, "LIBnext", a + 12},        // anchor not unique: the neighbour decides
      {"dup", "LIB", nullptr, 0, nullptr, a + 12},           // the only copy inside the library
      {"dup", "NOLIB", nullptr, 0, nullptr, 0},              // library not found
      {"dup2", "X", anchor_other, 1, nullptr, a + 52},
      {"dup2", "dup2", nullptr, 0, nullptr, 0},              // several copies, library of itself absent
      {"missing", "LIB", nullptr, 0, nullptr, 0},
      {"dup", nullptr, nullptr, 0, nullptr, 0},              // several copies and no library to choose by
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + (c.library ? c.library : "(none)"));
    // Empties the table so that the counts below belong to this case alone. What the scan
    // recognized survives it.
    zarn_hle_bridge_reset(ctx);
    char missing[64] = "";
    testing::internal::CaptureStderr();
    bool ok = zarn_hle_replace(ctx, c.name, c.library, native_a, c.anchors, c.anchor_count, c.neighbour, missing,
                               sizeof missing);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.expected != 0);
    if (c.expected) {
      EXPECT_NE(zarn_hle_table_find(ctx, c.expected), nullptr);
      // Exactly one entry shows that the other copy was left alone.
      EXPECT_EQ(zarn_hle_table_count(ctx), 1u);
      EXPECT_STREQ(missing, "");
    } else {
      EXPECT_EQ(zarn_hle_table_count(ctx), 0u);
      EXPECT_STREQ(missing, c.name);
    }
  }
  zarn_hle_bridge_reset(ctx);
  testing::internal::CaptureStderr();
  // Here ambiguity does not matter: both copies are replaced. A name with no copy gives 0.
  EXPECT_EQ(zarn_hle_replace_all(ctx, "dup", native_b), 2u);
  EXPECT_EQ(zarn_hle_replace_all(ctx, "missing", native_b), 0u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(zarn_hle_table_count(ctx), 2u);
  // The missing list keeps names blank-separated within its capacity.
  char list[13] = "";
  // The 13 bytes fit exactly: 7 for "missing", 5 for a blank and "gone", 1 for the terminator.
  // "toolong" no longer fits and is left out whole.
  zarn_hle_replace(ctx, "missing", "X", native_a, nullptr, 0, nullptr, list, sizeof list);
  zarn_hle_replace(ctx, "gone", "X", native_a, nullptr, 0, nullptr, list, sizeof list);
  zarn_hle_replace(ctx, "toolong", "X", native_a, nullptr, 0, nullptr, list, sizeof list);
  EXPECT_STREQ(list, "missing gone");
}

TEST(StackFill, Parsing) {
  // The byte is hexadecimal with or without 0x, while the size follows its prefix. So 0100 is 64,
  // and 0108 is refused because 8 is no octal digit. 5000 and 4294967295 are valid numbers that
  // end up capped at 4096.
  struct Case {
    const char* value;
    bool ok;
    uint8_t byte;
    uint32_t size;
    const char* problem;  // the number reader's words when refused
  } cases[] = {{"CC", true, 0xCC, 256, ""},
               {"CC:5000", true, 0xCC, 4096, ""},
               {"cc:10", true, 0xCC, 8, ""},
               {"0:0x20", true, 0, 32, ""},
               {"CC:0100", true, 0xCC, 64, ""},  // a leading 0 is octal
               {"CC:0108", false, 0, 0, "is not a number"},
               {"0xCC:4294967295", true, 0xCC, 4096, ""},
               {"1FF", false, 0, 0, "is outside 0-255"},
               {"CC:", false, 0, 0, "is not a number"},
               {"", false, 0, 0, "is not a number"},
               {"CC:12x", false, 0, 0, "is not a number"},
               // Never wrapped into a size: a negative or too large one is refused.
               {"CC:-5", false, 0, 0, "is negative"},
               {"CC:4294967296", false, 0, 0, "is outside 0-4294967295"},
               {"CC:99999999999999999999", false, 0, 0, "is too large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t byte = 0;
    uint32_t size = 0;
    std::string problem;
    EXPECT_EQ(zarn_hle_parse_stack_fill(c.value, &byte, &size, &problem), c.ok);
    EXPECT_EQ(problem, c.problem);
    // A refused value leaves both outputs unwritten, so they are compared for accepted ones alone.
    if (c.ok) {
      EXPECT_EQ(byte, c.byte);
      EXPECT_EQ(size, c.size);
    }
  }
}

// Covers parsing first, then applying, then the limit on the number of items. The setting mixes
// both separators, blanks before items, a lower and an upper case register letter and all three
// kinds of target.
TEST_F(Registry, ForceArgItems) {
  testing::internal::CaptureStderr();
  uint32_t n = zarn_hle_parse_force_args(
      ctx, "80010000@80020000:[r1+8]|=0x10#2; 80010000:r3=5, bad item,80010004:[R2-4]&=0xF0,80010008:[80001000]=7");
  std::string err = testing::internal::GetCapturedStderr();
  // Five items go in and the malformed one is dropped without stopping the ones after it.
  EXPECT_EQ(n, 4u);
  EXPECT_NE(err.find("zarn hle: ZARN_FORCE_ARG: [r1+0x8] |= 0x00000010 on entry to 80010000 (first 2 entries from "
                     "return address 80020000 only)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zarn hle: ZARN_FORCE_ARG: r3 = 0x00000005 on entry to 80010000\n"), std::string::npos);
  EXPECT_NE(err.find("invalid item \"bad item\" ignored"), std::string::npos);
  // The offset -4 is echoed as its unsigned 32-bit form.
  EXPECT_NE(err.find("[r2+0xFFFFFFFC] &= 0x000000F0"), std::string::npos);
  EXPECT_NE(err.find("[0x80001000] = 0x00000007"), std::string::npos);

  // With the trace mask at 0 the unlimited r3 item stays silent, which lets the exact text
  // comparison below hold.
  uint32_t mask = zarn_trace_mask.exchange(0);  // report only what the limited item prints
  // Makes [r1+8] the address 0x80100008.
  s->gpr[1] = 0x80100000;
  mem_write32(ctx, 0x80100008, 0x1);
  // Simulates one entry from a given caller. Clearing r3 first shows whether the r3 item acted on
  // this very entry.
  auto enter = [&](uint32_t lr) {
    s->lr = lr;
    s->gpr[3] = 0;
    return zarn_hle_apply_force_arg(ctx, 0x80010000);
  };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(enter(0x80020000));
  // 0x1 | 0x10 gives 0x11. The r3 item for the same entry address was applied in the same call.
  EXPECT_EQ(mem_read32(ctx, 0x80100008), 0x11u);
  EXPECT_EQ(s->gpr[3], 5u);
  mem_write32(ctx, 0x80100008, 0x2);
  EXPECT_FALSE(enter(0x80030000));  // another caller: the memory item leaves it alone
  EXPECT_EQ(mem_read32(ctx, 0x80100008), 0x2u);
  EXPECT_FALSE(enter(0x80020000));
  // Still applied, as the second of two: the entry from 0x80030000 in between did not count.
  EXPECT_EQ(mem_read32(ctx, 0x80100008), 0x12u);
  mem_write32(ctx, 0x80100008, 0x4);
  EXPECT_FALSE(enter(0x80020000));  // limit reached
  EXPECT_EQ(mem_read32(ctx, 0x80100008), 0x4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarn hle: ZARN_FORCE_ARG: entry 1/2 into 80010000 (called from 80020000): [r1+0x8] (0x80100008) "
            "0x00000001 -> 0x00000011\n"
            "zarn hle: ZARN_FORCE_ARG: entry 2/2 into 80010000 (called from 80020000): [r1+0x8] (0x80100008) "
            "0x00000002 -> 0x00000012\n");
  // The mask is shared by the whole process, so the saved value is put back for other tests.
  zarn_trace_mask = mask;

  testing::internal::CaptureStderr();
  // Ten valid items: eight are taken, the ninth is named in the message and the tenth is never
  // examined.
  zarn_hle_parse_force_args(ctx, "1:r0=1;2:r0=1;3:r0=1;4:r0=1;5:r0=1;6:r0=1;7:r0=1;8:r0=1;9:r0=1;A:r0=1");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 8 items, \"9:r0=1\" and the next ones ignored"),
            std::string::npos);
}

// Guest code for the synchronous call, as hand-written chunks.
uint32_t chunk_returns_42(CpuContext* ctx) {
  // A chunk pays for its own run from the budget; the calls under test rely on that to come to an
  // end.
  ctx->state.budget -= 1;
  ctx->state.gpr[3] = 42 + ctx->state.gpr[4];
  ctx->state.gpr[20] = 0xDEAD;  // a callee-saved register the call clobbers
  ctx->state.srr0 = 1, ctx->state.srr1 = 2;
  ctx->state.pc = ctx->state.lr;
  return 0;
}
// Leaves pc where it is, so the same chunk runs again until the limit stops the call.
uint32_t chunk_forever(CpuContext* ctx) {
  ctx->state.budget -= 1;
  ctx->state.srr1 = 0x1234;
  return 0;
}
uint32_t chunk_faults(CpuContext* ctx) {
  ctx->state.budget -= 1;
  ctx->state.pc = 0x80700000;  // no code there
  return 0;
}

// Calls guest code from the host three times: once returning normally, once running out of its
// limit and once running into an address without code. In the first two the registers checked must
// look untouched afterwards.
TEST_F(Registry, SynchronousGuestCall) {
  add(0, 0x80004000, chunk_returns_42);
  add(0, 0x80004100, chunk_forever);
  add(0, 0x80004200, chunk_faults);
  // Distinct values in each register, so that one restored from the wrong place would show.
  s->gpr[1] = 0x81000008;
  s->gpr[20] = 7;
  s->pc = 0x80001234;
  s->lr = 0x80005678;
  s->srr0 = 0xAAAA, s->srr1 = 0xBBBB;
  // Passed in r3 and r4. The chunk adds r4 to 42, which gives the 50 expected below.
  uint32_t args[] = {0, 8};
  uint32_t r3 = 0;
  EXPECT_TRUE(zarn_hle_call_guest_sync(ctx, 0x80004000, args, 2, 1000, &r3));
  EXPECT_EQ(r3, 50u);
  // The chunk wrote 0xDEAD here, so 7 proves that the call put the register back.
  EXPECT_EQ(s->gpr[20], 7u);
  EXPECT_EQ(s->gpr[1], 0x81000008u);
  EXPECT_EQ(s->pc, 0x80001234u);
  EXPECT_EQ(s->lr, 0x80005678u);
  EXPECT_EQ(s->srr0, 0xAAAAu);
  EXPECT_EQ(s->srr1, 0xBBBBu);
  EXPECT_EQ(ctx->stop_reason, StopReason::none);
  // The return slot taken for the call has to be released, or repeated calls would use them up.
  EXPECT_EQ(zarn_return_slots_in_use(ctx), 0u);

  // Never returns within the budget: false, registers restored, the caller's stop reason kept.
  ctx->stop_reason = StopReason::stop_requested;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_hle_call_guest_sync(ctx, 0x80004100, args, 2, 50, &r3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zarn hle: the call to 80004100 did not return (block limit reached)\n");
  EXPECT_EQ(ctx->stop_reason, StopReason::stop_requested);
  // The chunk set srr1 to 0x1234 before it was cut off, so restoring must happen on the failing
  // path too.
  EXPECT_EQ(s->srr1, 0xBBBBu);
  EXPECT_EQ(s->pc, 0x80001234u);

  // An error stop inside the call reaches the caller.
  ctx->stop_reason = StopReason::none;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_hle_call_guest_sync(ctx, 0x80004200, args, 0, 50, &r3));
  testing::internal::GetCapturedStderr();
  // Unlike the limit case, this stop reason is passed on, so the caller can see that the guest
  // itself failed.
  EXPECT_EQ(ctx->stop_reason, StopReason::pc_outside_code);
}

}  // namespace
