/*
 * Checks the system natives by running them from their tables against a small emulated machine.
 * The shared fixture loads the guest registers, runs a handler by its guest name and captures the
 * guest log; the tests then compare registers, RAM, the locked cache and the control block. Guest
 * functions that a native calls back are replaced by lambdas which record their arguments. Other
 * tests cover the environment settings for the clock and for forced arguments.
 */
#include "runtime/os/system_natives.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"
#include "runtime/os/os_fixture.h"
#include "runtime/os/registration.h"

namespace zarn::os {
namespace {

// Base classes are built before members, so ctx is ready when cache is initialised from it. The
// temporary file serves as guest log and receives the same text as stdout.
struct Fixture : testing::OsFixture {
  FILE* log = std::tmpfile();
  uint8_t* cache = ctx->locked_cache;
  Fixture() { os->system.guest_log = log; }
  ~Fixture() { std::fclose(log); }
  // Flushes and rewinds first, so the result is everything logged since the fixture was made, not
  // just the latest call's text.
  std::string logged() {
    std::fflush(log);
    std::rewind(log);
    std::string s;
    for (int c; (c = std::fgetc(log)) != EOF;) s.push_back(char(c));
    return s;
  }
  // Copies a string into guest RAM and returns its address, ready to use as an argument. Without a
  // length the terminator is copied too, so an empty string still writes its one zero byte.
  uint32_t put(uint32_t at, const char* s, size_t n = 0) {
    n = n ? n : std::strlen(s) + 1;
    for (size_t i = 0; i < n; ++i) ram().write8(at + uint32_t(i), uint8_t(s[i]));
    return at;
  }
  // Runs a native as if the guest had called it: arguments go into r3 and up, and lr is a fixed
  // return address that tests can look for in pc. Registers beyond the given arguments keep their
  // old values. A name found in none of the three tables fails the test.
  bool sys(const char* name, std::initializer_list<uint32_t> args) {
    uint32_t i = 3;
    for (uint32_t a : args) r.gpr[i++] = a;
    r.lr = 0x80050000;
    for (auto set : {output_natives(), system_natives(), cache_natives()})
      for (const NativeEntry& e : set)
        if (std::strcmp(e.name, name) == 0) return zarn_native_run(ctx, e.fn, 0x80060000);
    ADD_FAILURE() << name;
    return false;
  }
};

// The first three formats are refused: one is empty, one holds a control character, one has an
// address without the top bit. Only the fourth reaches the log, with its 5 taken from r4, and pc
// shows the return to lr.
TEST(SystemNatives, ReportPrintsOnlyAcceptableFormats) {
  Fixture f;
  f.sys("OSReport", {f.put(0x80200000, "")});
  f.sys("OSReport", {f.put(0x80200000, "bell \a here")});
  f.sys("OSReport", {0x00200000});
  f.sys("OSReport", {f.put(0x80200000, "n=%d\n"), 5});
  EXPECT_EQ(f.logged(), "n=5\n");
  EXPECT_EQ(f.r.pc, 0x80050000u);
}

TEST(SystemNatives, PanicAndHaltStopAsAHaltedGame) {
  Fixture f;
  f.r.gpr[1] = 0x80300000;
  // A small back chain for the stack dump: the frame at 0x80300000 leads to 0x80300100, and the
  // saved return address is the word at +4 of that second frame.
  f.ram().write32(0x80300000, 0x80300100);
  f.ram().write32(0x80300104, 0x80001234);
  f.sys("OSPanic", {f.put(0x80200000, "game.c"), 42, f.put(0x80200100, "bad %s"), f.put(0x80200200, "thing")});
  EXPECT_EQ(f.ctx->stop_reason, StopReason::halted);
  EXPECT_EQ(f.logged(), "OSPanic: game.c:42: bad thing\n");
  // A fresh machine, so the stop reason left by the panic cannot make the halt check pass.
  Fixture g;
  g.sys("PPCHalt", {});
  EXPECT_EQ(g.ctx->stop_reason, StopReason::halted);
}

// The stop reason must differ from the halted one of a panic, since the game asked to restart and
// did not fail.
TEST(SystemNatives, ResetSystemRequestsAStop) {
  Fixture f;
  f.sys("OSResetSystem", {0, 0, 0});
  EXPECT_EQ(f.ctx->stop_reason, StopReason::stop_requested);
  EXPECT_EQ(f.r.gpr[3], 0u);
}

TEST(SystemNatives, SramDefaultsChecksumsAndUnlock) {
  Fixture f;
  uint32_t s = 0x80310000;
  f.os->system.sram = s;
  f.os->system.language = 2;
  f.sys("__OSInitSram", {});
  const GuestRam mem = f.ram();
  EXPECT_EQ(mem.read8(s + 18), 2u);
  EXPECT_EQ(mem.read8(s + 19), 0x2Cu);
  // Of the four summed halfwords only the last is nonzero: language 2 and flags 0x2C form 0x022C.
  // The four complements add up to 4 * 0xFFFF - 0x022C, which is 0xFDD0 in 16 bits.
  EXPECT_EQ(mem.read16(s), uint16_t(0x022C));
  EXPECT_EQ(mem.read16(s + 2), uint16_t(4 * 0xFFFF - 0x022C));
  uint32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += uint8_t("MERIDANSLOTA"[i]);
  EXPECT_EQ(mem.read8(s + 58), uint8_t(~sum));
  EXPECT_EQ(mem.read32(s + 76), 1u);
  // 0x2F has both low flag bits set, the case that a commit corrects. The first unlock must leave
  // it alone; the second turns it back into 0x2C, and with it the sum returns to 0x022C.
  mem.write8(s + 19, 0x2F);
  // Marks the SRAM as locked by hand, as no native here takes the lock.
  mem.write32(s + 72, 1);
  f.sys("UnlockSram@OSRtc", {0, 0});  // commit 0: only unlocks
  EXPECT_EQ(mem.read8(s + 19), 0x2Fu);
  EXPECT_EQ(mem.read32(s + 72), 0u);
  f.sys("UnlockSram@OSRtc", {1, 0});
  EXPECT_EQ(mem.read8(s + 19), 0x2Cu);
  EXPECT_EQ(mem.read16(s), uint16_t(0x022C));
  EXPECT_EQ(f.r.gpr[3], 1u);
}

TEST(SystemNatives, ExiLockQueuesEachDeviceOnceAndAtMostThree) {
  Fixture f;
  uint32_t cb = 0x80076000;
  std::vector<uint32_t> called;
  f.guest[cb] = [&](CpuContext* c) { called.push_back(c->state.gpr[3]); };
  f.sys("EXILock", {1, 0, cb});
  EXPECT_EQ(f.r.gpr[3], 1u);
  // The channel is already held, so each attempt returns 0. The second 1 is a duplicate and 4
  // finds the queue full, which leaves 1, 2, 3.
  for (uint32_t dev : {1u, 1u, 2u, 3u, 4u}) {
    f.sys("EXILock", {1, dev, cb});
    EXPECT_EQ(f.r.gpr[3], 0u);
  }
  EXPECT_EQ(f.os->system.exi[1].queued, 3u);
  EXPECT_EQ(f.os->system.exi[1].queued_device[2], 3u);
  f.sys("EXIUnlock", {1});
  EXPECT_EQ(f.r.gpr[3], 1u);
  // One unlock calls one waiter, with the channel number in r3. The callback here does not lock
  // again, so device 2 just moves to the front.
  EXPECT_EQ(called, (std::vector<uint32_t>{1}));
  EXPECT_EQ(f.os->system.exi[1].queued_device[0], 2u);
  // Channel 3 does not exist and must be refused without touching the three records.
  f.sys("EXILock", {3, 0, 0});
  EXPECT_EQ(f.r.gpr[3], 0u);
}

TEST(SystemNatives, CacheZeroingStaysInsideRam) {
  Fixture f;
  const GuestRam mem = f.ram();
  for (uint32_t a = 0x80200000; a < 0x80200100; a += 4) mem.write32(a, 0xFFFFFFFF);
  // 8 bytes from offset 4 of a line still clear that whole line, so the words on either side of it
  // are the ones that must survive.
  f.sys("DCZeroRange", {0x80200024, 8});  // whole lines 0x80200020-0x8020003F
  EXPECT_EQ(mem.read32(0x8020001C), 0xFFFFFFFFu);
  EXPECT_EQ(mem.read32(0x80200020), 0u);
  EXPECT_EQ(mem.read32(0x8020003C), 0u);
  EXPECT_EQ(mem.read32(0x80200040), 0xFFFFFFFFu);
  uint32_t end = 0x80000000 + testing::TestMachine::kRamSize;
  mem.write32(end - 4, 0xFFFFFFFF);
  // Rounded up, this length is 0x100000000 bytes. In 32 bits it would become 0 and the last word
  // would keep its old value; instead the range is cleared up to the end of RAM and stops there.
  f.sys("DCZeroRange", {end - 32, 0xFFFFFFF0});  // the length must not wrap
  EXPECT_EQ(mem.read32(end - 4), 0u);
  EXPECT_EQ(mem.read32(0x80200040), 0xFFFFFFFFu);
}

TEST(SystemNatives, LockedCacheStoresAndRom) {
  Fixture f;
  // Neighbouring bytes differ, so a copy shifted by a few bytes would be noticed.
  for (size_t i = 0; i < kLockedCacheSize; ++i) f.cache[i] = uint8_t(i * 7);
  f.sys("LCStoreBlocks", {0x80200000, 0xE0000000, 0});  // 0 means 128 blocks
  EXPECT_EQ(f.ram().read8(0x80200000 + 4095), uint8_t(4095 * 7));
  // The byte after the 128 blocks still has its starting value, which shows the count did not run
  // on.
  EXPECT_EQ(f.ram().read8(0x80200000 + 4096), 0u);
  // 157 blocks go out in two stores, 128 and 29. Byte 4999 lies in the second, so the check fails
  // if source or destination does not advance.
  f.sys("LCStoreData", {0x80210000, 0xE0000000, 5000});
  EXPECT_EQ(f.r.gpr[3], 2u);
  EXPECT_EQ(f.ram().read8(0x80210000 + 4999), uint8_t(4999 * 7));
  f.ram().write32(0x80220000, 0x12345678);
  f.sys("__OSReadROM", {0x80220000, 16, 0});
  EXPECT_EQ(f.ram().read32(0x80220000), 0u);
  uint32_t end = 0x80000000 + testing::TestMachine::kRamSize;
  f.ram().write32(end - 4, 0x12345678);
  // The buffer begins inside RAM, but the request is refused as a whole and not clipped, and the
  // result is still 1.
  f.sys("__OSReadROM", {end - 4, 64, 0});  // runs past RAM: nothing written
  EXPECT_EQ(f.ram().read32(end - 4), 0x12345678u);
  EXPECT_EQ(f.r.gpr[3], 1u);
}

// What the final report quotes: each cache function's calls (the zeroed and stored bytes in
// whole lines and blocks), the SRAM commits, ROM reads, EXI probes and restart requests.
TEST(SystemNatives, TheReportCountsEachCacheFunctionAndSystemCall) {
  Fixture f;
  for (const char* name : {"DCInvalidateRange", "DCFlushRange", "DCFlushRange", "DCStoreRange", "DCFlushRangeNoSync",
                           "ICInvalidateRange", "ICFlashInvalidate", "LCQueueWait"})
    f.sys(name, {0x80200000, 64});
  f.sys("DCZeroRange", {0x80200024, 8});  // one line
  // Raises the call count to 2 but leaves the byte count at 32.
  f.sys("DCZeroRange", {0x80200000, 0});  // nothing
  f.sys("LCStoreBlocks", {0x80200000, 0xE0000000, 2});
  // With the 2 blocks of the call before, this makes 4 blocks, or 128 bytes, under the shared
  // LCStore count.
  f.sys("LCStoreData", {0x80210000, 0xE0000000, 40});  // rounded up to 2 blocks
  f.os->system.sram = 0x80310000;
  f.sys("UnlockSram@OSRtc", {0, 0});  // unlock only: not a write
  f.sys("UnlockSram@OSRtc", {1, 0});
  f.sys("__OSReadROM", {0x80220000, 16, 0});
  // The three probe functions raise one common counter, hence 3 in the report.
  f.sys("__EXIProbe", {2});
  f.sys("EXIProbe", {0});
  f.sys("EXIProbeEx", {1});
  EXPECT_EQ(f.r.gpr[3], 0xFFFFFFFFu);
  f.sys("OSResetSystem", {0, 0, 0});
  // The natives were run straight from the tables without being registered, so the group records
  // that the report quotes are filled in by hand.
  f.os->native_active = true;
  f.os->cache_group = NativeGroup{true, 10, ""};
  f.os->system_group = NativeGroup{true, 3, "EXIInit EXILock"};
  FILE* out = std::tmpfile();
  print_cache_statistics(f.ctx, out);
  print_system_statistics(f.ctx, out);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(char(c));
  std::fclose(out);
  // LCQueueWait was called above but has no place in the report, because it is not counted.
  EXPECT_EQ(text,
            "native cache: DCInvalidateRange 1, DCFlushRange 2, DCStoreRange 1, DCFlushRangeNoSync 1, "
            "ICInvalidateRange 1, ICFlashInvalidate 1, DCZeroRange 2 (32 bytes), LCStore 2 (128 bytes); 10 functions "
            "replaced, missing: none\n"
            "native OS (system): masks 0/0; SRAM written 1 times; ROM read 1 times; EXI probes 3; restarts requested 1; "
            "3 functions replaced, missing: EXIInit EXILock\n");
}

TEST(SystemNatives, StackDumpStopsAfterSixteenFrames) {
  Fixture f;
  // Forty linked frames, 16 bytes apart, so it is the frame limit that ends the dump and not the
  // end of the chain.
  for (uint32_t i = 0; i < 40; ++i) f.ram().write32(0x80300000 + 16 * i, 0x80300000 + 16 * (i + 1));
  f.r.gpr[1] = 0x80300000;
  FILE* out = std::tmpfile();
  dump_guest_stack(f.ctx, out);
  std::rewind(out);
  int lines = 0;
  for (int c; (c = std::fgetc(out)) != EOF;) lines += c == '\n';
  std::fclose(out);
  // One heading line and 16 frames.
  EXPECT_EQ(lines, 17);
}

TEST(SystemNatives, RealTimeClockFromTheEnvironment) {
  {
    // The prefix selects base 16, so 0x100 is 256 seconds.
    zarn::testing::EnvGuard rtc("ZARN_RTC", "0x100");
    EXPECT_EQ(rtc_seconds(), 256u);
  }
  zarn::testing::EnvGuard rtc("ZARN_RTC", nullptr);
  EXPECT_GT(rtc_seconds(), 24u * 365 * 86400);  // after 2024
  // With the setting removed, the clock in use is the host's, which does not count as fixed.
  EXPECT_FALSE(rtc_fixed());
}

// A clock that is no count of seconds, or whose time base would not fit 64 bits, is refused
// with its line: the wall clock runs, never a wrapped or saturated value.
TEST(SystemNatives, ARefusedRealTimeClockKeepsTheWallClock) {
  const std::string latest = std::to_string(kLatestRtcSeconds);
  // Each value fails for a reason of its own: no number at all, a sign, more than 64 bits can
  // hold, and a number that parses but is one above the limit.
  struct Case {
    std::string value, problem;
  } cases[] = {{"abc", "is not a number"},
               {"-5", "is negative"},
               {"99999999999999999999", "is too large"},
               {std::to_string(kLatestRtcSeconds + 1), "is outside 0-" + latest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zarn::testing::EnvGuard rtc("ZARN_RTC", c.value.c_str());
    // The capture begins after the setting is in place and must hold exactly one refusal line, so
    // a second line, for instance from rtc_fixed, would fail the comparison.
    zarn::testing::LogCapture log;
    const uint64_t seconds = rtc_seconds();
    EXPECT_GT(seconds, 24u * 365 * 86400);
    EXPECT_LT(seconds, 200u * 365 * 86400);
    EXPECT_FALSE(rtc_fixed());
    EXPECT_EQ(log.text(),
              "[platform] setting ZARN_RTC: \"" + c.value + "\" " + c.problem + ": the wall clock is used\n");
  }
  // The limit itself is still accepted, so the range includes its upper end.
  zarn::testing::EnvGuard rtc("ZARN_RTC", latest.c_str());
  EXPECT_EQ(rtc_seconds(), kLatestRtcSeconds);
  EXPECT_TRUE(rtc_fixed());
}

}  // namespace
}  // namespace zarn::os

namespace zarn::os {
namespace {

// The bytes 1 to 128 at 0x81000000 must end up at 0x816FFF80 to 0x816FFFFF, directly below the top
// that the guest function reports.
TEST(SystemNatives, AudioSystemInitCopiesTheDspAreaBelowTheArenaTop) {
  Fixture f;
  uint32_t top_fn = 0x80077000, top = 0x81700000;
  f.guest[top_fn] = [&](CpuContext* c) { c->state.gpr[3] = top; };
  f.os->system.audio_arena_top_fn = top_fn;
  f.os->system.dsp_bootstrap = 0x80240000;
  for (uint32_t i = 0; i < 128; ++i) f.ram().write8(0x81000000 + i, uint8_t(i + 1));
  for (uint32_t i = 0; i < 32; ++i) f.ram().write8(0x80240000 + i, uint8_t(0xA0 + i));
  // The hook is a lambda without captures, which can reach only variables with static storage. The
  // buffer is cleared because it would otherwise keep its contents if the test ran again in the
  // same process.
  static std::vector<uint8_t> aram;
  aram.clear();
  f.os->system.aram_write = [](void*, uint32_t offset, const uint8_t* bytes, uint32_t length) {
    aram.assign(bytes, bytes + length);
    EXPECT_EQ(offset, 0u);
  };
  f.sys("__OSInitAudioSystem", {});
  EXPECT_EQ(f.ram().read8(top - 128), 1u);
  EXPECT_EQ(f.ram().read8(top - 1), 128u);
  // Ends the test here if the hook was not called, since the next line reads element 31.
  ASSERT_EQ(aram.size(), 32u);
  EXPECT_EQ(aram[31], 0xA0 + 31);
  // The native called a guest function on the way, so this also shows that lr was put back before
  // the return.
  EXPECT_EQ(f.r.pc, 0x80050000u);
}

}  // namespace
}  // namespace zarn::os

namespace zarn::os {
namespace {

// The locked cache at 0xE0000000 is reached through the memory write path: DCZeroRange zeroes
// its lines and LCStore copies into it.
TEST(SystemNatives, LockedCacheIsWrittenThroughTheMemoryPath) {
  Fixture f;
  for (size_t i = 0; i < kLockedCacheSize; ++i) f.cache[i] = 0xAB;
  f.sys("DCZeroRange", {0xE0000044, 8});  // the line 0xE0000040-0xE000005F
  EXPECT_EQ(f.cache[0x3F], 0xABu);
  EXPECT_EQ(f.cache[0x40], 0u);
  EXPECT_EQ(f.cache[0x5F], 0u);
  EXPECT_EQ(f.cache[0x60], 0xABu);
  // The first line is the last of the cache and is cleared; the second starts at 0xE0004000, where
  // the loop stops.
  f.sys("DCZeroRange", {0xE0003FE0, 64});  // the second line lies past the cache
  EXPECT_EQ(f.cache[0x3FFF], 0u);
  for (size_t i = 0; i < 32; ++i) f.cache[i] = uint8_t(i + 1);
  // Source and destination are both in the locked cache, so the copy goes word by word. The
  // ascending bytes would show a wrong byte order within a word.
  f.sys("LCStoreBlocks", {0xE0001000, 0xE0000000, 1});
  EXPECT_EQ(f.cache[0x1000], 1u);
  EXPECT_EQ(f.cache[0x101F], 32u);
}

// Channel 2's EXI callback shares channel 0's interrupts 9 and 15; channel 2's lock governs
// only interrupt 25 (0x40), by its handler-table entry.
TEST(SystemNatives, ExiMasksFollowEachChannelsOwnRule) {
  Fixture f;
  f.ram().write32(0x800030A4, 0x80078000);  // handler-table entry 25 (no table variable)
  // Starting with every interrupt masked makes each bit that a call opens visible as a cleared
  // one.
  f.ram().write32(lowmem::kOsMask, 0xFFFFFFFF);
  f.sys("EXISetExiCallback", {2, 0x80077000});
  EXPECT_EQ(f.ram().read32(lowmem::kOsMask), ~0x410000u);
  f.ram().write32(lowmem::kOsMask, 0xFFFFFFFF);
  f.sys("EXILock", {2, 0, 0});
  // The lock would mask interrupt 25, which is masked already. That the mask stays full shows that
  // channel 0's interrupts are not opened on this path, although the callback from before is still
  // set.
  EXPECT_EQ(f.ram().read32(lowmem::kOsMask), 0xFFFFFFFFu);
  f.sys("EXIUnlock", {2});
  EXPECT_EQ(f.ram().read32(lowmem::kOsMask), ~0x40u);
}

// EXIInit and __OSInitMemoryProtection install what the game's code holds: the interrupt
// handlers the scan recognised (the others are left out), the version string and the reset
// function.
TEST(SystemNatives, ExiInitAndMemoryProtectionInstallTheRecognisedHandlers) {
  Fixture f;
  SystemState& s = f.os->system;
  constexpr uint32_t kSetHandler = 0x80079000, kExi = 0x8007A000, kTc = 0x8007B000, kMem = 0x8007C000;
  constexpr uint32_t kRegisterVersion = 0x8007D000, kRegisterReset = 0x8007E000;
  std::vector<std::pair<uint32_t, uint32_t>> installed;
  uint32_t version = 0, reset = 0;
  // The guest functions only record what they were given, so the test can compare the handlers and
  // their order.
  f.guest[kSetHandler] = [&](CpuContext* c) { installed.push_back({c->state.gpr[3], c->state.gpr[4]}); };
  f.guest[kRegisterVersion] = [&](CpuContext* c) { version = c->state.gpr[3]; };
  f.guest[kRegisterReset] = [&](CpuContext* c) { reset = c->state.gpr[3]; };
  s.set_interrupt_handler = kSetHandler;
  s.exi_handlers[0] = kExi;
  s.exi_handlers[1] = kTc;  // EXTIntrruptHandler not recognised
  s.exi_id_word = 0x80230000;
  f.ram().write32(0x80230000, 7);
  s.register_version = kRegisterVersion;
  s.exi_version = 0x80231000;
  // The version variable holds a pointer, and it is that pointer, not the variable's address,
  // which must be registered.
  f.ram().write32(0x80231000, 0x80232000);
  s.exi[1].state = ExiChannel::kLocked;
  f.sys("EXIInit", {});
  // Interrupts 11 and 14 are absent because they would use the third handler, which was left
  // unset.
  EXPECT_EQ(installed, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {9, kExi}, {10, kTc}, {12, kExi}, {13, kTc}, {15, kExi}, {16, kTc}}));
  EXPECT_EQ(s.exi[1].state, 0u);
  EXPECT_EQ(f.ram().read32(0x80230000), 0u);
  EXPECT_EQ(version, 0x80232000u);
  // All eight interrupts, 9 to 16, are still masked after the set-up, as no callback has opened
  // them.
  EXPECT_EQ(f.ram().read32(lowmem::kOsMask) & 0x7F8000u, 0x7F8000u);

  installed.clear();
  s.mem_handler = kMem;
  s.register_reset_function = kRegisterReset;
  s.memory_reset_info = 0x80233000;
  f.sys("__OSInitMemoryProtection", {});
  EXPECT_EQ(installed, (std::vector<std::pair<uint32_t, uint32_t>>{{0, kMem}, {1, kMem}, {2, kMem}, {3, kMem}, {4, kMem}}));
  EXPECT_EQ(reset, 0x80233000u);
  // Interrupt 4 ends up open while 0 to 3 stay masked.
  EXPECT_EQ(f.ram().read32(lowmem::kOsMask) & 0xF8000000u, 0xF0000000u);
}

}  // namespace
}  // namespace zarn::os

namespace zarn::os {
namespace {

// ZARN_FORCE_ARG as the start-up reads it: a value of 512 characters or more is cut to its
// first 511 (not dropped whole), and an item at address 0 says so instead of "table full".
TEST(SystemNatives, ForceArgSettingKeepsItsFirst511CharactersAndRefusesAddressZero) {
  testing::OsFixture f;
  std::string value = "80010000:r3=5;0:r4=1;";
  // The text so far has 21 characters and the padding adds 484, making 505. The next item
  // therefore keeps only its first six characters, "800200", before the cut at 511.
  value += std::string(511 - value.size() - 6, ';') + "80020000:r5=2";  // cut inside this item
  value += ";80030000:r6=3";  // wholly beyond the cut
  ASSERT_GE(value.size(), 512u);
  zarn::testing::EnvGuard force("ZARN_FORCE_ARG", value.c_str());
  ::testing::internal::CaptureStderr();
  register_os_output_natives(f.ctx);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zarn hle: ZARN_FORCE_ARG: r3 = 0x00000005 on entry to 80010000\n"), std::string::npos) << err;
  EXPECT_NE(err.find("zarn hle: ZARN_FORCE_ARG: item \"0:r4=1\" ignored (no function begins at address 0)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("table full"), std::string::npos) << err;
  EXPECT_NE(err.find("invalid item \"800200\" ignored"), std::string::npos) << err;
  // The last item lies beyond the cut, so it must appear neither as a setting nor as an error.
  EXPECT_EQ(err.find("80030000"), std::string::npos) << err;
  EXPECT_NE(zarn_hle_table_find(f.ctx, 0x80010000), nullptr);
  // Of the four items only the first is complete, valid and within the limit.
  EXPECT_EQ(hle::hle_of(f.ctx)->force.size(), 1u);
}

}  // namespace
}  // namespace zarn::os
