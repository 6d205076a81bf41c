#include "runtime/exceptions/locked_cache.h"

#include <gtest/gtest.h>

#include "runtime/cpu/memory.h"
#include "runtime/exceptions/exceptions_test_support.h"
#include "runtime/exceptions/spr.h"

namespace zarn::exceptions::test {
namespace {

class LockedCache : public ExceptionsTest {
 protected:
  void fill_ram(uint32_t addr, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 4) mem_write32(ctx, addr + i, 0xA5000000u | i);
  }
};

TEST_F(LockedCache, DmaLoadLengthsAndCompletion) {
  fill_ram(0x80001000, 4096);
  zarn_cpu_mtspr(ctx, 922, 0x80001001, 0);  // 4 lines
  zarn_cpu_mtspr(ctx, 923, 0xE0000012, 0);  // load, trigger
  EXPECT_EQ(ctx->spr[923], 0xE0000010u);   // trigger cleared: done
  EXPECT_EQ(mem_read32(ctx, 0xE0000000), 0xA5000000u);
  EXPECT_EQ(mem_read32(ctx, 0xE000007C), 0xA500007Cu);
  EXPECT_EQ(mem_read32(ctx, 0xE0000080), 0u);  // only 128 bytes

  zarn_cpu_mtspr(ctx, 922, 0x80001000, 0);  // both length fields 0: 128 lines
  zarn_cpu_mtspr(ctx, 923, 0xE0001012, 0);
  EXPECT_EQ(mem_read32(ctx, 0xE0001FFC), 0xA5000FFCu);
  EXPECT_EQ(mem_read32(ctx, 0xE0002000), 0u);

  // A write without the trigger only stores the register.
  zarn_cpu_mtspr(ctx, 922, 0x80001001, 0);
  zarn_cpu_mtspr(ctx, 923, 0xE0003010, 0);
  EXPECT_EQ(mem_read32(ctx, 0xE0003000), 0u);
}

TEST_F(LockedCache, DmaStoreWritesMemoryBigEndian) {
  for (int i = 0; i < 64; ++i) ctx->locked_cache[0x200 + i] = uint8_t(i);
  zarn_cpu_mtspr(ctx, 922, 0x80002000, 0);
  zarn_cpu_mtspr(ctx, 923, 0xE0000206 | 0x4, 0);  // 1 line... plus L length bits
  // Length: (U & 0x1F) x 4 + ((L / 4) & 3) = 0 x 4 + 1 = 1 line.
  EXPECT_EQ(mem_read32(ctx, 0x80002000), 0x00010203u);
  EXPECT_EQ(mem_read32(ctx, 0x8000201C), 0x1C1D1E1Fu);
  EXPECT_EQ(mem_read32(ctx, 0x80002020), 0u);
}

TEST_F(LockedCache, DmaOutOfBoundsIsReportedAndIgnored) {
  fill_ram(0x80001000, 256);
  struct Case {
    uint32_t u, l;
  } cases[] = {
      {0x80001001, 0xD0000012},  // below the cache window
      {0x80001001, 0xE0003FA2},  // 4 lines from 0x3FA0 run past 16 KiB
      {0x80001000, 0xE0003212},  // 128 lines from 0x3200
  };
  for (const auto& c : cases) {
    ctx->spr[922] = c.u;
    testing::internal::CaptureStderr();
    zarn_cpu_mtspr(ctx, 923, c.l, 0);
    char want[96];
    std::snprintf(want, sizeof want, "zarn: locked cache DMA out of bounds (DMAU=%08X DMAL=%08X)\n",
                  c.u, c.l);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    EXPECT_EQ(ctx->spr[923], c.l & ~2u);
  }
  for (uint8_t b : ctx->locked_cache) ASSERT_EQ(b, 0);
  // The last lines that still fit are transferred.
  ctx->spr[922] = 0x80001001;
  zarn_cpu_mtspr(ctx, 923, 0xE0003F92, 0);
  EXPECT_EQ(mem_read32(ctx, 0xE0003FFC), 0xA500007Cu);
}

TEST_F(LockedCache, DcbzLAllocatesZeroesAndFlagsSecondAllocation) {
  s->hid2 = kHid2Lce | kHid2Dchee;
  s->msr = kMsrMe | kMsrEe;
  mem_write32(ctx, 0xE0000040, 0x12345678);
  zarn_cpu_dcbz_l(ctx, 0xE0000047, 0x80001000);
  EXPECT_EQ(s->locked_line_valid[2], 1);
  EXPECT_EQ(s->locked_line_tag[2], 0xE0000040u);
  EXPECT_EQ(mem_read32(ctx, 0xE0000040), 0u);
  EXPECT_EQ(s->pending_exceptions, 0u);

  // Second allocation: DCHERR, a machine check (DCHEE, ME, EE), and the line is zeroed again.
  mem_write32(ctx, 0xE000005C, 0x1);
  zarn_cpu_dcbz_l(ctx, 0xE0000040, 0x80001004);
  EXPECT_NE(s->hid2 & kHid2Dcherr, 0u);
  EXPECT_EQ(s->pending_exceptions, uint32_t(kExcMachineCheck));
  EXPECT_EQ(s->pc, 0x200u);
  EXPECT_EQ(s->srr0, 0x80001004u);
  EXPECT_EQ(s->srr1, 0x200000u | kMsrMe | kMsrEe);
  EXPECT_EQ(s->msr & kMsrMe, 0u);
  EXPECT_EQ(mem_read32(ctx, 0xE000005C), 0u);

  // DCHERR already set: no second machine check, still zeroed.
  s->pending_exceptions = 0;
  s->msr = kMsrMe | kMsrEe;
  mem_write32(ctx, 0xE0000040, 0x1);
  zarn_cpu_dcbz_l(ctx, 0xE0000040, 0x80001008);
  EXPECT_EQ(s->pending_exceptions, 0u);
  EXPECT_EQ(mem_read32(ctx, 0xE0000040), 0u);
}

TEST_F(LockedCache, DcbzLOnRamLineAndFaults) {
  s->hid2 = kHid2Lce;
  mem_write32(ctx, 0x80004010, 0xFFFFFFFF);
  zarn_cpu_dcbz_l(ctx, 0x80004010, 0);
  EXPECT_EQ(mem_read32(ctx, 0x80004010), 0u);
  EXPECT_EQ(s->locked_line_tag[(0x80004010 / 32) & 511], 0x80004000u);
  // Second allocation without DCHEE: only the error bit.
  zarn_cpu_dcbz_l(ctx, 0x80004000, 0);
  EXPECT_NE(s->hid2 & kHid2Dcherr, 0u);
  EXPECT_EQ(s->pending_exceptions, 0u);

  s->hid2 = 0;
  zarn_cpu_dcbz_l(ctx, 0x80004000, 0x80001000);
  EXPECT_EQ(s->program_cause, kProgramIllegal);
  clear_pending();
  s->hid2 = kHid2Lce;
  s->msr = kMsrPr;
  zarn_cpu_dcbz_l(ctx, 0x80004000, 0x80001000);
  EXPECT_EQ(s->program_cause, kProgramPrivileged);
}

}  // namespace
}  // namespace zarn::exceptions::test
