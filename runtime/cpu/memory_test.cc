/*
 * Exercises the memory functions on their RAM path and their slow path, checking the bytes,
 * counters and printed lines that result. Most tests use the CpuTest fixture's context (ctx) and
 * its state (s), and replace hooks, handlers or the write watch to see what reaches them. The
 * recording callbacks find their log through a global pointer that the test sets to a local object
 * and clears at its end. The last tests make their own contexts, to cover one without RAM and the
 * defaults that creation and destruction leave.
 */
#include "runtime/cpu/memory.h"

#include <cstdlib>
#include <string>

#include "portable/testing/temp_dir.h"
#include "runtime/cpu/test_support.h"

namespace zarn::cpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(BigEndianHelpers, WidthsRoundTripAndOthersAreEightBytes) {
  // The ninth byte is a guard: an eight-byte store must leave its 0xEE alone.
  uint8_t bytes[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xEE};
  EXPECT_EQ(zarn_cpu_load_be(bytes, 1), 0x11u);
  EXPECT_EQ(zarn_cpu_load_be(bytes, 2), 0x1122u);
  EXPECT_EQ(zarn_cpu_load_be(bytes, 4), 0x11223344u);
  EXPECT_EQ(zarn_cpu_load_be(bytes, 8), 0x1122334455667788u);
  // None of these is a supported width, so each must act as 8, whether it is below or above it.
  for (uint8_t width : {0, 3, 5, 7, 9, 16, 255}) {
    EXPECT_EQ(zarn_cpu_load_be(bytes, width), 0x1122334455667788u) << int(width);
    uint8_t stored[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
    zarn_cpu_store_be(stored, width, 0x0102030405060708);
    EXPECT_EQ(std::memcmp(stored, "\x01\x02\x03\x04\x05\x06\x07\x08\xEE", 9), 0) << int(width);
  }
  zarn_cpu_store_be(bytes, 8, 0x0102030405060708);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[7], 8);
  EXPECT_EQ(bytes[8], 0xEE);
  zarn_cpu_store_be(bytes, 2, 0xABCD);
  // Only the first two bytes were replaced, so 01 02 03 04 now reads AB CD 03 04.
  EXPECT_EQ(zarn_cpu_load_be(bytes, 4), 0xABCD0304u);
}

using MemoryTest = CpuTest;

TEST_F(MemoryTest, BothMirrorsReachTheSameBigEndianBytes) {
  mem_write32(ctx, 0x80001000, 0xDEADBEEF);
  // Guest order puts the top byte at the lowest address, whatever the host's order.
  EXPECT_EQ(s->ram_base[0x1000], 0xDE);
  EXPECT_EQ(s->ram_base[0x1003], 0xEF);
  EXPECT_EQ(mem_read32(ctx, 0xC0001000), 0xDEADBEEFu);
  // The bytes from 0x1000 are DE AD BE EF, so two bytes from 0x1001 are AD BE.
  EXPECT_EQ(mem_read16(ctx, 0xC0001001), 0xADBEu);  // unaligned is fine in RAM
  EXPECT_EQ(mem_read8(ctx, 0x80001003), 0xEFu);
  mem_write64(ctx, 0xC0002001, 0x0123456789ABCDEF);
  EXPECT_EQ(mem_read64(ctx, 0x80002001), 0x0123456789ABCDEFu);
  // Four bytes into the value stored at 0x2001, hence its low half.
  EXPECT_EQ(mem_read32(ctx, 0x80002005), 0x89ABCDEFu);
  mem_write16(ctx, 0x80003000, 0x1234);
  EXPECT_EQ(mem_read16(ctx, 0xC0003000), 0x1234u);
  mem_write_f32(ctx, 0x80004000, 1.5f);
  // The bit pattern of 1.5f: a biased exponent of 127 and the top fraction bit set. A numeric
  // conversion to an integer would have stored 1.
  EXPECT_EQ(mem_read32(ctx, 0x80004000), 0x3FC00000u);
  mem_write_f64(ctx, 0x80004008, -2.0);
  EXPECT_EQ(mem_read64(ctx, 0x80004008), 0xC000000000000000u);
  EXPECT_EQ(mem_read_f64(ctx, 0xC0004008), -2.0);
  // The last bytes of RAM (25 MiB) are reachable in both mirrors.
  mem_write32(ctx, 0x80000000 + s->ram_size - 4, 0xCAFEF00D);
  EXPECT_EQ(mem_read32(ctx, 0xC0000000 + s->ram_size - 4), 0xCAFEF00Du);
}

struct SlowLog {
  std::vector<std::pair<uint32_t, uint8_t>> reads;
  std::vector<std::tuple<uint32_t, uint64_t, uint8_t>> writes;
};
// The slow hooks receive no user pointer, so they find the running test's log here.
SlowLog* g_slow = nullptr;
uint64_t record_read(CpuContext*, uint32_t address, uint8_t width) {
  g_slow->reads.push_back({address, width});
  // Fits in one byte, so the narrowing to the access type leaves it the same at each width.
  return 0x5A;
}
void record_write(CpuContext*, uint32_t address, uint64_t value, uint8_t width) {
  g_slow->writes.push_back({address, value, width});
}

TEST_F(MemoryTest, AccessesOutsideTheMirrorsOrStraddlingTheEndTakeTheSlowPath) {
  SlowLog log;
  g_slow = &log;
  s->slow_read = record_read;
  s->slow_write = record_write;
  // RAM ends here in the cached mirror. An access of 4 bytes at end - 2 has two bytes inside and
  // two outside, and must go to the hook whole, not be split.
  const uint32_t end = 0x80000000 + s->ram_size;
  const struct { uint32_t address; uint8_t width; } cases[] = {
      {end - 2, 4},        // straddles the end of RAM
      {end - 1, 2},
      {end - 7, 8},
      {end, 1},            // first byte past RAM
      {0xC0000000 + s->ram_size - 3, 4},
      {0xCC003000, 4},     // hardware register
      {0xE0000000, 4},     // locked cache
      {0x00001000, 4},     // physical address
      {0xF0000000, 4},     // return slot
      {0x7FFFFFFF, 1},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that a size of 1 below means exactly one hook call per access.
    log.reads.clear();
    log.writes.clear();
    uint64_t v = c.width == 1 ? mem_read8(ctx, c.address)
               : c.width == 2 ? mem_read16(ctx, c.address)
               : c.width == 4 ? mem_read32(ctx, c.address)
                              : mem_read64(ctx, c.address);
    EXPECT_EQ(v, 0x5Au);
    ASSERT_EQ(log.reads.size(), 1u) << std::hex << c.address;
    // The hook gets the guest address as the caller gave it, with no mirror folded away.
    EXPECT_EQ(log.reads[0], std::make_pair(c.address, c.width));
    if (c.width == 4) mem_write32(ctx, c.address, 7);
    else if (c.width == 8) mem_write64(ctx, c.address, 7);
    else if (c.width == 2) mem_write16(ctx, c.address, 7);
    else mem_write8(ctx, c.address, 7);
    ASSERT_EQ(log.writes.size(), 1u) << std::hex << c.address;
    EXPECT_EQ(log.writes[0], std::make_tuple(c.address, uint64_t{7}, c.width));
  }
  g_slow = nullptr;
}

TEST_F(MemoryTest, StraddlingReadIsCountedAsOtherAndReportedUnhandled) {
  // The address below is written for a RAM of exactly this size, which ends at 0x81900000; the
  // read starts two bytes before that.
  ASSERT_EQ(s->ram_size, 0x1900000u);
  CaptureStderr();
  EXPECT_EQ(mem_read32(ctx, 0x818FFFFE), 0u);
  std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("zarn: unhandled read32 818FFFFE"));
  // The address belongs to no register region (-1), which the statistics file under the "other"
  // region while the report counts it as outside.
  EXPECT_EQ(ctx->hw_stats[kHwRegionOther].reads, 1u);
  EXPECT_EQ(ctx->unhandled_count, 1u);
  EXPECT_EQ(ctx->unhandled_outside_count, 1u);  // outside RAM and every register range
  EXPECT_EQ(ctx->first_unhandled_addr, 0x818FFFFEu);
}

TEST_F(MemoryTest, LockedCacheBoundsAndPhysicalRam) {
  // The last word of the locked cache, which spans 0x4000 bytes from 0xE0000000.
  mem_write32(ctx, 0xE0003FFC, 0x01020304);
  EXPECT_EQ(ctx->locked_cache[0x3FFC], 1);
  EXPECT_EQ(mem_read32(ctx, 0xE0003FFC), 0x01020304u);
  EXPECT_EQ(mem_read64(ctx, 0xE0000000), 0u);
  // Shows that the zero just read came from the locked cache itself, since an unhandled read would
  // also have given 0.
  EXPECT_EQ(ctx->unhandled_count, 0u);
  CaptureStderr();
  EXPECT_EQ(mem_read32(ctx, 0xE0003FFE), 0u);  // straddles the end of the locked cache
  mem_write8(ctx, 0xE0004000, 1);
  std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("unhandled read32 E0003FFE"));
  // The value is printed with at least eight digits whatever the width, so a one-byte store of 1
  // shows as 00000001.
  EXPECT_THAT(err, HasSubstr("unhandled write8 E0004000 <- 00000001"));
  EXPECT_EQ(ctx->unhandled_count, 2u);
  // Physical addresses reach RAM through the bus.
  mem_write32(ctx, 0x00000100, 0xAABBCCDD);
  EXPECT_EQ(mem_read32(ctx, 0x80000100), 0xAABBCCDDu);
}

// The reservation covers 0x80001000 to 0x8000101F. The comparison ignores the mirror bit and the
// low five bits: 0xC0001004 differs from the reserved address by 0x40000004 and matches, while
// 0x80001020 differs by 0x20 and does not.
TEST_F(MemoryTest, ReservationBreaksOnlyForRamStoresIntoItsGranule) {
  const struct { uint32_t store; bool breaks; } cases[] = {
      {0x80001000, true},  {0xC0001004, true}, {0x8000101F, true},
      {0x80001020, false}, {0x80000FFC, false}, {0x00001000, false},  // physical: via the bus
  };
  for (const auto& c : cases) {
    // Set again for each case, because a matching store clears the valid flag.
    s->reservation_addr = 0x80001000;
    s->reservation_valid = 1;
    mem_write8(ctx, c.store, 1);
    EXPECT_EQ(s->reservation_valid, c.breaks ? 0u : 1u) << std::hex << c.store;
  }
}

struct WatchHit {
  uint32_t offset;
  uint8_t width;
};
std::vector<WatchHit>* g_watch = nullptr;
void watch(uint32_t offset, uint8_t width, void* user) {
  // The address of the global serves as a recognizable user value, proving that the registered
  // pointer is handed back unchanged.
  EXPECT_EQ(user, &g_watch);
  g_watch->push_back({offset, width});
}

TEST_F(MemoryTest, WriteWatchSeesRamStoresOnly) {
  std::vector<WatchHit> hits;
  g_watch = &hits;
  zarn_cpu_set_write_watch(watch, &g_watch);
  mem_write16(ctx, 0xC0000010, 1);
  mem_write64(ctx, 0x80000020, 1);
  mem_write32(ctx, 0x00000030, 1);  // physical store through the bus
  mem_write32(ctx, 0xCC003000, 1);
  // The watch is process-wide, so it must be removed before the local list goes away. The store
  // that follows lies in RAM and would be a third hit if the watch were still set.
  zarn_cpu_set_write_watch(nullptr, nullptr);
  mem_write8(ctx, 0x80000040, 1);
  ASSERT_EQ(hits.size(), 2u);
  // The watch gets the RAM offset, not the guest address: 0xC0000010 arrives as 0x10.
  EXPECT_EQ(hits[0].offset, 0x10u);
  EXPECT_EQ(hits[0].width, 2);
  EXPECT_EQ(hits[1].offset, 0x20u);
  EXPECT_EQ(hits[1].width, 8);
  g_watch = nullptr;
}

struct FakeHardware {
  uint32_t last_address = 0;
  uint64_t last_value = 0;
  int reads = 0, writes = 0;
};
// Accepts only addresses whose low 16 bits are 0x2000. The call is counted before that test, so
// declined reads show in the counter too.
bool hw_read(void* user, uint32_t address, uint8_t width, uint64_t* value) {
  auto* hw = static_cast<FakeHardware*>(user);
  hw->reads++;
  hw->last_address = address;
  if ((address & 0xFFFF) != 0x2000) return false;
  *value = 0x1234;
  return true;
}
bool hw_write(void* user, uint32_t address, uint8_t width, uint64_t value) {
  auto* hw = static_cast<FakeHardware*>(user);
  hw->writes++;
  hw->last_address = address;
  hw->last_value = value;
  // Accepts the 0x8000 page at both its uncached and its physical address, and declines the rest
  // after recording them.
  return (address & 0xFFFFF000) == 0xCC008000 || (address & 0xFFFFF000) == 0x0C008000;
}

TEST_F(MemoryTest, MmioHandlersAndRegionStatistics) {
  FakeHardware hw;
  zarn_cpu_set_mmio_handler(ctx, hw_read, hw_write, &hw);
  // Known values, so the statistics and the report lines can be checked for the place they blame.
  s->pc = 0x80005000;
  s->lr = 0x80005100;
  EXPECT_EQ(mem_read16(ctx, 0xCC002000), 0x1234u);
  mem_write32(ctx, 0xCC008000, 0x61000000);
  mem_write8(ctx, 0x0C008000, 0x10);  // physical alias classifies the same
  EXPECT_EQ(hw.reads, 1);
  EXPECT_EQ(hw.writes, 2);
  EXPECT_EQ(hw.last_value, 0x10u);
  EXPECT_EQ(ctx->hw_stats[2].reads, 1u);
  EXPECT_EQ(ctx->hw_stats[11].writes, 2u);
  EXPECT_EQ(ctx->hw_stats[2].first_pc, 0x80005000u);
  EXPECT_EQ(ctx->hw_stats[2].first_lr, 0x80005100u);
  // The second store to this region came through 0x0C008000, yet the first address stays.
  EXPECT_EQ(ctx->hw_stats[11].first_address, 0xCC008000u);
  EXPECT_EQ(ctx->hw_stats[11].first_is_write, 1);
  EXPECT_EQ(ctx->unhandled_count, 0u);

  CaptureStderr();
  EXPECT_EQ(mem_read32(ctx, 0xCC006000), 0u);  // declined by the handler
  mem_write32(ctx, 0xCC003000, 5);
  std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("zarn: unhandled read32 CC006000 (pc=80005000 lr=80005100)"));
  EXPECT_THAT(err, HasSubstr("zarn: unhandled write32 CC003000 <- 00000005 (pc=80005000 lr=80005100)"));
  EXPECT_EQ(ctx->unhandled_count, 2u);
  // Regions 7 and 3 are known, so these count as unhandled but not as outside.
  EXPECT_EQ(ctx->unhandled_outside_count, 0u);  // both are hardware registers
  EXPECT_EQ(ctx->first_unhandled_addr, 0xCC006000u);
  EXPECT_EQ(ctx->first_unhandled_is_write, 0);
  EXPECT_EQ(hw.writes, 3);  // the handler saw and declined the store

  zarn_cpu_set_mmio_handler(ctx, nullptr, nullptr, nullptr);
  CaptureStderr();
  // The fake accepted this same address earlier; with the handlers gone the store is reported and
  // the fake's counter stands still.
  mem_write32(ctx, 0xCC008000, 1);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("unhandled write32 CC008000"));
  EXPECT_EQ(hw.writes, 3);

  // No address classifies as 14, so the counter is called directly to reach the last valid index
  // and the first one past it.
  zarn_cpu_count_region(ctx, 14, 0xCC008000, true);
  zarn_cpu_count_region(ctx, 15, 0xCC008000, true);  // ignored
  EXPECT_EQ(ctx->hw_stats[14].writes, 1u);
}

// Takes both sides of the region borders. 0xCC005010 and 0xCC00502F bound the window cut out of
// region 5, 0xCC007000 falls in a gap and becomes 13, and 0xCC010000 is past the 64 KiB register
// block, so it gets -1.
TEST(MmioRegion, Classification) {
  const struct { uint32_t address; int region; } cases[] = {
      {0xCC000000, 0},  {0xCC000FFF, 0},  {0xCC001000, 1},  {0xCC002004, 2},  {0xCC003000, 3},
      {0xCC004FFF, 4},  {0xCC005000, 5},  {0xCC00500F, 5},  {0xCC005010, 6},  {0xCC00502F, 6},
      {0xCC005030, 5},  {0xCC006000, 7},  {0xCC0063FF, 7},  {0xCC006400, 8},  {0xCC006800, 9},
      {0xCC006C00, 10}, {0xCC006FFF, 10}, {0xCC007000, 13}, {0xCC008000, 11}, {0xCC008FFF, 11},
      {0xCC009000, 13}, {0xCC00FFFF, 13}, {0x0C006800, 9},  {0xC8000000, 12}, {0xC8FFFFFF, 12},
      {0x08123456, 12}, {0xCC010000, -1}, {0x80000000, -1}, {0xE0000000, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn_cpu_mmio_region(c.address), c.region) << std::hex << c.address;
}

TEST_F(MemoryTest, UnhandledPrintLimitAndStopOnIo) {
  ctx->unhandled_print_limit = 2;
  CaptureStderr();
  for (int i = 0; i < 5; ++i) mem_read32(ctx, 0xCC003000);
  std::string err = GetCapturedStderr();
  size_t lines = 0;
  // Stepping one past each match keeps the search from finding the same line again.
  for (size_t p = 0; (p = err.find("unhandled read32", p)) != std::string::npos; ++p) lines++;
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(ctx->unhandled_count, 5u);
  // Unhandled accesses alone do not stop the run; that takes stop_on_io, set next.
  EXPECT_EQ(ctx->stop_reason, StopReason::none);
  ctx->stop_on_io = 1;
  mem_read32(ctx, 0xCC003000);
  EXPECT_EQ(ctx->stop_reason, StopReason::unhandled_io);
  ctx->stop_reason = StopReason::stop_requested;
  mem_read32(ctx, 0xCC003000);
  EXPECT_EQ(ctx->stop_reason, StopReason::stop_requested);  // an earlier reason stays
}

// This fallback neither counts nor limits its lines, so the repeated read warns twice. Address
// 0x10 warns as well, though it names physical RAM, because only bus_read would look there.
TEST_F(MemoryTest, WithoutSlowHooksEveryUnmappedAccessWarns) {
  s->slow_read = nullptr;
  s->slow_write = nullptr;
  CaptureStderr();
  mem_read8(ctx, 0xCC000000);
  mem_read8(ctx, 0xCC000000);
  mem_read64(ctx, 0x00000010);
  mem_write16(ctx, 0xE0000000, 1);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err,
            "warn: read8 from unmapped 0xCC000000\n"
            "warn: read8 from unmapped 0xCC000000\n"
            "warn: read64 from unmapped 0x00000010\n"
            "warn: write16 to unmapped 0xE0000000\n");
  EXPECT_EQ(ctx->unhandled_count, 0u);
}

// With a RAM size of 0 the range check fails for each access, so the null RAM pointer is never
// used.
TEST(MemoryWithoutRam, AContextThatWasNeverCreatedHasNoRamPath) {
  auto ctx = std::make_unique<CpuContext>();  // zeroed: no RAM, no slow hooks
  CaptureStderr();
  EXPECT_EQ(mem_read32(ctx.get(), 0x80000000), 0u);
  mem_write8(ctx.get(), 0xC0000000, 1);
  EXPECT_EQ(GetCapturedStderr(),
            "warn: read32 from unmapped 0x80000000\n"
            "warn: write8 to unmapped 0xC0000000\n");
}

TEST_F(MemoryTest, ResolveAddrStaysInsideTheConsolesRam) {
  // An offset of -1 stands for a null result. The fixture's RAM is 25 MiB, so 0x81800000 is
  // refused by the console's limit, not by the end of RAM. An empty range may sit exactly at the
  // limit, but not one byte past it (0x01800001).
  const struct { uint32_t address, length; int64_t offset; } cases[] = {
      {0x80000000, 4, 0},          {0xC0001000, 16, 0x1000},   {0x00002000, 4, 0x2000},
      {0x817FFFFC, 4, 0x17FFFFC},  {0x817FFFFC, 5, -1},        {0x81800000, 4, -1},
      {0x81800000, 0, 0x1800000},  {0x80000000, 0x1800000, 0}, {0x80000010, 0xFFFFFFFF, -1},
      {0x01800001, 0, -1},
  };
  for (const auto& c : cases) {
    uint8_t* p = resolve_addr(ctx, c.address, c.length);
    if (c.offset < 0) EXPECT_EQ(p, nullptr) << std::hex << c.address;
    else EXPECT_EQ(p, s->ram_base + c.offset) << std::hex << c.address;
  }
}

TEST(CpuCreate, RamSizesAndDefaults) {
  // Requests below 24 MiB, 0 included, are raised to it; a larger one is kept.
  const struct { uint32_t requested, allocated; } cases[] = {
      {0, 0x1800000}, {0x1000000, 0x1800000}, {0x1800000, 0x1800000}, {0x1900000, 0x1900000},
  };
  for (const auto& c : cases) {
    auto ctx = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx.get(), c.requested, &kFakeList));
    EXPECT_EQ(ctx->state.ram_size, c.allocated);
    // Touches the last byte, to show that the allocation is as long as ram_size says and starts
    // zeroed.
    EXPECT_EQ(ctx->state.ram_base[c.allocated - 1], 0);
    EXPECT_EQ(ctx->state.self, ctx.get());
    EXPECT_EQ(ctx->state.slow_read, &bus_read);
    EXPECT_EQ(ctx->state.slow_write, &bus_write);
    EXPECT_EQ(ctx->modules, &kFakeList);
    EXPECT_EQ(ctx->unhandled_print_limit, 32u);
    EXPECT_EQ(ctx->exception_report_limit, 16u);
    EXPECT_EQ(ctx->interrupt_deadline, kNoDeadline);
    EXPECT_EQ(ctx->timer_deadline, kNoDeadline);
    EXPECT_EQ(ctx->dec_value, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->stop_reason, StopReason::none);
    zarn_cpu_destroy(ctx.get());
    EXPECT_EQ(ctx->state.ram_base, nullptr);
  }
}

// Accepted sizes are rounded up to a power of two and held between 64 and 1048576: 65 gives 128,
// 10 gives 64 and 5000000 gives the maximum. 4294967295 still fits 32 bits and is clamped, while
// 4294967296 does not and falls back to 1024.
TEST(CpuCreate, HistoryRingSizeFromEnvironment) {
  const struct { const char* value; uint32_t entries; } cases[] = {
      {nullptr, 1024}, {"", 1024},   {"100", 128},          {"10", 64},        {"64", 64},
      {"65", 128},     {"0x400", 1024}, {"5000000", 1048576}, {"4294967295", 1048576},
      {"0100", 64},    {"0200", 128},  // a leading 0 is octal: 64 and 128 entries, not 100 and 200
      {"09", 1024},  // no octal number: refused
      // Refused with the setting's line, never wrapped or saturated: the default ring.
      {"99999999999999999999", 1024}, {"4294967296", 1024}, {"-5", 1024}, {"abc", 1024},
  };
  for (const auto& c : cases) {
    zarn::testing::EnvGuard history("ZARN_GUEST_HISTORY", c.value);
    auto ctx = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx.get(), 0, &kFakeList));
    // The mask is the entry count less one, which works as an index mask because the count is a
    // power of two.
    EXPECT_EQ(ctx->history_mask + 1, c.entries) << (c.value ? c.value : "unset");
    // The smallest ring uses the array inside the context; larger ones live elsewhere.
    EXPECT_EQ(ctx->history == ctx->history_inline, c.entries == 64);
    ctx->history[ctx->history_mask] = 1;  // the whole ring is writable (asan)
    zarn_cpu_destroy(ctx.get());
    // Destruction points the history back at the inline array and its mask of 63, so the context
    // keeps no pointer to the larger ring.
    EXPECT_EQ(ctx->history, ctx->history_inline);
    EXPECT_EQ(ctx->history_mask, 63u);
  }
}

}  // namespace
}  // namespace zarn::cpu::test
