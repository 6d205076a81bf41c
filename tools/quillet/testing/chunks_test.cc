// Chunk behaviour on hand-written fixtures (testdata/chunks.S): charging, budget tests,
// return sites, self-loops, loop kernels, hook sites and system instructions. Built twice:
// with loop kernels and with every loop inline (QUILLET_KERNELS 0).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/translated_code.h"
#include "tools/quillet/testing/harness.h"

namespace quillet::testing {
namespace {

constexpr uint32_t kData = 0x80100000;  // scratch RAM for loads and stores

class Chunks : public ::testing::Test {
 protected:
  void SetUp() override {
    sym_ = read_symbols(std::getenv("QUILLET_FIXTURE_SYMBOLS"));
    std::string error;
    ASSERT_TRUE(runner_.load_dol(std::getenv("QUILLET_FIXTURE_DOL"), &error)) << error;
    ASSERT_TRUE(sym_.count("t_far_target"));
    s().lr = GuestRunner::kStopAddress;
  }
  PpcState& s() { return runner_.s(); }
  uint32_t at(const char* name) { return sym_.at(name); }
  // One chunk call at pc with the given budget, as the run loop makes it.
  void enter(uint32_t pc, int64_t budget = 0) {
    s().pc = pc;
    s().budget = budget;
    zarn::exec::ChunkFn f = find_chunk(pc);
    ASSERT_NE(f, nullptr) << std::hex << pc;
    f(runner_.ctx());
  }

  GuestRunner runner_;
  std::map<std::string, uint32_t> sym_;
};

TEST_F(Chunks, EntryAtABlockChargesItMidBlockChargesNothing) {
  enter(at("t_entry"));
  EXPECT_EQ(s().budget, -4);
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  EXPECT_EQ(s().gpr[3], 1u);
  s().gpr[3] = 0;
  enter(at("t_entry") + 4);
  EXPECT_EQ(s().budget, 0);
  EXPECT_EQ(s().gpr[3], 0u);
  EXPECT_EQ(s().gpr[5], 3u);
  // A blr in the middle of its block: PC = LR & ~3, budget untouched.
  s().lr = GuestRunner::kStopAddress | 3;
  enter(at("t_mid_blr") + 4);
  EXPECT_EQ(s().budget, 0);
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  // Not an instruction address (the lookup refuses it; the chunk itself ignores it too).
  EXPECT_EQ(find_chunk(at("t_entry") + 2), nullptr);
  s().pc = at("t_entry") + 2;
  s().budget = 0;
  find_chunk(at("t_entry"))(runner_.ctx());
  EXPECT_EQ(s().pc, at("t_entry") + 2);
  EXPECT_EQ(s().budget, 0);
}

TEST_F(Chunks, BackwardBranchBudgetThreshold) {
  struct { int64_t start; uint32_t passes; int64_t end; } cases[] = {
      {-253, 2, -257},  // -255 after the first pass continues
      {-254, 1, -256},  // -256 returns
      {0, 128, -256},
  };
  for (auto& c : cases) {
    s().gpr[3] = 0;
    enter(at("t_back"), c.start);
    EXPECT_EQ(s().gpr[3], c.passes) << c.start;
    EXPECT_EQ(s().budget, c.end) << c.start;
    EXPECT_EQ(s().pc, at("t_back"));
  }
}

TEST_F(Chunks, CallsAndReturnSites) {
  s().gpr[3] = 0;
  enter(at("t_call"));
  EXPECT_EQ(s().gpr[3], 11u);
  EXPECT_EQ(s().budget, -7);  // 2 (call block) + 2 (leaf) + 3 (return site)
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  // A return whose LR is a return site of the chunk continues there.
  s().gpr[3] = 0;
  s().lr = at("t_call") + 8;
  s().gpr[0] = GuestRunner::kStopAddress;
  enter(at("t_leaf") + 4);
  EXPECT_EQ(s().gpr[3], 10u);
  EXPECT_EQ(s().budget, -3);
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  // The return's budget test comes before the return-site switch: at -256 the chunk returns
  // to the run loop with pc at the return site, at -255 it goes on there.
  struct { int64_t start; uint32_t pc, r3; int64_t end; } returns[] = {
      {-255, GuestRunner::kStopAddress, 10, -258},
      {-256, at("t_call") + 8, 0, -256},
  };
  for (auto& r : returns) {
    s().gpr[3] = 0;
    s().lr = at("t_call") + 8;
    enter(at("t_leaf") + 4, r.start);
    EXPECT_EQ(s().pc, r.pc) << r.start;
    EXPECT_EQ(s().gpr[3], r.r3) << r.start;
    EXPECT_EQ(s().budget, r.end) << r.start;
  }
  // A call into another chunk returns to the run loop.
  enter(at("t_far"));
  EXPECT_EQ(s().pc, at("t_far_target"));
  EXPECT_EQ(s().lr, at("t_far_ret"));
  EXPECT_EQ(s().budget, -2);
}

TEST_F(Chunks, SelfLoopOnCtr) {
  s().ctr = 1;
  enter(at("t_self"));
  EXPECT_EQ(s().ctr, 0u);
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  EXPECT_EQ(s().budget, -2);
  s().ctr = 1000;
  enter(at("t_self"));
  EXPECT_EQ(s().pc, at("t_self"));
  EXPECT_EQ(s().ctr, 744u);
  EXPECT_EQ(s().budget, -256);
  enter(at("t_self"));
  EXPECT_EQ(s().ctr, 488u);
}

TEST_F(Chunks, CountingLoopStopsOnTheBudget) {
  // Five a pass: from 0 the pass that leaves -255 goes on and the next (-260) stops; from -1
  // the pass that leaves -256 stops.
  struct { int64_t start; uint32_t passes; } thresholds[] = {{0, 52}, {-1, 51}};
  for (auto& t : thresholds) {
    s().gpr[3] = 0;
    s().ctr = 100;
    enter(at("t_kloop"), t.start);
    EXPECT_EQ(s().pc, at("t_kloop")) << t.start;
    EXPECT_EQ(s().gpr[3], t.passes) << t.start;
    EXPECT_EQ(s().ctr, 100 - t.passes) << t.start;
    EXPECT_EQ(s().budget, t.start - 5 * int64_t{t.passes}) << t.start;
  }
  s().gpr[3] = s().gpr[5] = s().gpr[6] = s().gpr[7] = 0;
  s().ctr = 100;
  enter(at("t_kloop"));
  EXPECT_EQ(s().pc, at("t_kloop"));
  EXPECT_EQ(s().ctr, 48u);
  EXPECT_EQ(s().gpr[3], 52u);
  EXPECT_EQ(s().budget, -260);
  // The next turn resumes at the head and finishes the loop.
  enter(at("t_kloop"));
  EXPECT_EQ(s().gpr[3], 100u);
  EXPECT_EQ(s().ctr, 0u);
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  EXPECT_EQ(s().budget, -48 * 5 - 1);
  uint32_t r6 = 0, r7 = 0;
  for (uint32_t i = 1; i <= 100; ++i) { r6 ^= i; r7 += r6; }
  EXPECT_EQ(s().gpr[5], 200u);
  EXPECT_EQ(s().gpr[6], r6);
  EXPECT_EQ(s().gpr[7], r7);
}

TEST_F(Chunks, LoopRunsOneIterationWhateverTheBudget) {
  s().gpr[3] = 0;
  s().ctr = 10;
  enter(at("t_kloop"), -300);
  EXPECT_EQ(s().gpr[3], 1u);
  EXPECT_EQ(s().ctr, 9u);
  EXPECT_EQ(s().pc, at("t_kloop"));
  EXPECT_EQ(s().budget, -305);
  // The exit condition holds in the first iteration: the exit block runs in the chunk.
  s().ctr = 1;
  enter(at("t_kloop"));
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  EXPECT_EQ(s().budget, -6);
}

TEST_F(Chunks, LoopEnteredMidBodyMatchesTheFullLoop) {
  s().gpr[3] = 0;
  s().gpr[5] = s().gpr[6] = s().gpr[7] = 0;
  s().ctr = 100;
  std::string error;
  ASSERT_TRUE(runner_.call(at("t_kloop") + 4, 1000, &error)) << error;
  uint32_t r6 = 0, r7 = 0;
  for (uint32_t i = 0; i < 100; ++i) { r6 ^= i; r7 += r6; }  // the first pass skipped the addi
  EXPECT_EQ(s().gpr[3], 99u);
  EXPECT_EQ(s().gpr[6], r6);
  EXPECT_EQ(s().gpr[7], r7);
  EXPECT_EQ(s().ctr, 0u);
}

TEST_F(Chunks, LoopEnteredAtItsTest) {
  s().gpr[4] = s().gpr[5] = 0;
  std::string error;
  ASSERT_TRUE(runner_.call(at("t_two"), 1000, &error)) << error;
  EXPECT_EQ(s().gpr[3], 10u);
  EXPECT_EQ(s().gpr[4], 30u);
  EXPECT_EQ(s().gpr[5], 11u);
  // Budget: entry block 2, the test block inline 3, then per iteration 2 in a kernel (the
  // test block uncharged), 5 inline.
  s().budget = 0;
  s().lr = GuestRunner::kStopAddress;
  enter(at("t_two"));
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  EXPECT_EQ(s().budget, QUILLET_KERNELS ? -(2 + 3 + 10 * 2 + 1) : -(2 + 3 + 10 * 5 + 1));
}

TEST_F(Chunks, HookSites) {
  // No host call installed: the function runs as translated.
  s().host_call = nullptr;
  s().gpr[3] = 0;
  enter(at("t_caller"));
  EXPECT_EQ(s().gpr[3], 101u);
  EXPECT_EQ(s().budget, -7);
  // The harness's host call declines (nothing served there): the entry block is charged once.
  runner_.serve(at("t_hooked") + 0x100000, [](CpuContext*) {});
  s().host_call = [](CpuContext*, uint32_t) { return false; };
  s().gpr[3] = 0;
  enter(at("t_caller"));
  EXPECT_EQ(s().gpr[3], 101u);
  EXPECT_EQ(s().budget, -7);
  // A native takes the call: the chunk ends with pc at the caller's return site.
  s().host_call = [](CpuContext* c, uint32_t pc) {
    c->state.gpr[3] = 50;
    c->state.pc = c->state.lr;
    return true;
  };
  enter(at("t_caller"));
  EXPECT_EQ(s().gpr[3], 50u);
  EXPECT_EQ(s().pc, at("t_caller") + 8);
  EXPECT_EQ(s().budget, -2);
}

// A fault inside translated code is reported with the pc the chunk last stored (crash and
// hang reports read it while the block runs). A native that declines may leave pc anywhere,
// so the hook site stores the entry again: a fault in the function's first block, before any
// store of its own, names the function. The fault here is an inline load from a page of RAM
// the test has made unreadable.
sigjmp_buf g_fault_jump;
const PpcState* g_faulting_state = nullptr;
uint32_t g_fault_pc = 0;
void on_fault(int) {
  g_fault_pc = g_faulting_state->pc;
  siglongjmp(g_fault_jump, 1);
}

TEST_F(Chunks, AHookSiteWhoseNativeDeclinedStoresTheEntryAgain) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t host = reinterpret_cast<uintptr_t>(s().ram_base) + (kData - 0x80000000u);
  const uintptr_t locked = (host + page - 1) & ~(page - 1);
  s().gpr[4] = kData + static_cast<uint32_t>(locked - host);
  s().host_call = [](CpuContext* c, uint32_t) {
    c->state.pc = 0x80001234u;
    return false;
  };
  g_faulting_state = &s();
  g_fault_pc = 0;
  struct sigaction fault = {}, before = {};
  fault.sa_handler = on_fault;
  ASSERT_EQ(sigaction(SIGSEGV, &fault, &before), 0);
  ASSERT_EQ(mprotect(reinterpret_cast<void*>(locked), page, PROT_NONE), 0);
  bool faulted = true;
  if (sigsetjmp(g_fault_jump, 1) == 0) {
    enter(at("t_hooked_load"));
    faulted = false;
  }
  mprotect(reinterpret_cast<void*>(locked), page, PROT_READ | PROT_WRITE);
  sigaction(SIGSEGV, &before, nullptr);
  ASSERT_TRUE(faulted);
  EXPECT_EQ(g_fault_pc, at("t_hooked_load"));
}

TEST_F(Chunks, TrapsAndTheInstructionFallback) {
  enter(at("t_trap31"));
  EXPECT_EQ(s().pending_exceptions & kExcProgram, kExcProgram);
  EXPECT_EQ(s().srr0, at("t_trap31"));
  EXPECT_EQ(s().program_cause & kProgramTrap, kProgramTrap);
  s().pending_exceptions = 0;
  s().program_cause = 0;
  s().msr = kMsrFp;
  enter(at("t_trap0"));
  EXPECT_EQ(s().pending_exceptions, 0u);
  EXPECT_EQ(s().gpr[3], 7u);
  // mtspr HID0 returns to the run loop at the next instruction, which runs uncharged.
  s().gpr[4] = 0;
  enter(at("t_hid0"));
  EXPECT_EQ(s().pc, at("t_hid0") + 8);
  EXPECT_EQ(runner_.ctx()->spr[1008], 0x55u);
  EXPECT_EQ(s().gpr[4], 0u);
  EXPECT_EQ(s().budget, -4);
  enter(s().pc);
  EXPECT_EQ(s().gpr[4], 9u);
  EXPECT_EQ(s().budget, 0);
  // A word no instruction decodes to goes to the unknown-instruction entry: illegal instruction.
  s().pending_exceptions = 0;
  s().program_cause = 0;
  s().msr = kMsrFp;
  enter(at("t_far_target") - 4);
  EXPECT_EQ(s().pending_exceptions, kExcProgram);
  EXPECT_EQ(s().program_cause, kProgramIllegal);
  EXPECT_EQ(s().srr0, at("t_far_target") - 4);
}

// A conditional branch that ends a chunk: not taken, the chunk returns with pc at the first
// address of the next chunk; taken, it branches back inside its own chunk.
TEST_F(Chunks, BranchEndingAChunkFallsThroughIntoTheNext) {
  const uint32_t next = at("t_edge") + 8;
  ASSERT_NE(find_chunk(at("t_edge") + 4), find_chunk(next));
  s().gpr[3] = 1;
  enter(at("t_edge"));
  EXPECT_EQ(s().pc, next);
  s().gpr[3] = 0;
  s().lr = GuestRunner::kStopAddress;
  enter(at("t_edge"));
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
}

TEST_F(Chunks, DivisionsTheArchitectureLeavesOpen) {
  struct { const char* fn; uint32_t a, b, want; } cases[] = {
      {"t_divw", 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}, {"t_divw", 5, 0, 0},
      {"t_divw", static_cast<uint32_t>(-5), 0, 0xFFFFFFFFu}, {"t_divw", 7, static_cast<uint32_t>(-2), static_cast<uint32_t>(-3)},
      {"t_divwu", 0xFFFFFFFFu, 0, 0}, {"t_divwu", 5, 0, 0}, {"t_divwu", 0xFFFFFFFFu, 2, 0x7FFFFFFFu},
  };
  for (auto& c : cases) {
    s().gpr[3] = c.a;
    s().gpr[4] = c.b;
    enter(at(c.fn));
    EXPECT_EQ(s().gpr[3], c.want) << c.fn << " " << c.a << " " << c.b;
    EXPECT_EQ(s().budget, -41);
  }
}

TEST_F(Chunks, LoadsAndStores) {
  CpuContext* c = runner_.ctx();
  const uint32_t size = s().ram_size;
  mem_write32(c, kData, 0x12345678);
  mem_write32(c, 0x80000000 + size - 4, 0xCAFEF00D);
  mem_write16(c, kData + 0x11, 0x8000);
  struct { const char* fn; uint32_t ea; uint32_t want; } loads[] = {
      {"t_lwz", kData, 0x12345678u},
      {"t_lwz", kData - 0x80000000u + 0xC0000000u, 0x12345678u},  // uncached mirror
      {"t_lwz", kData + 2, 0x5678u << 16},                         // misaligned: the bytes at EA
      {"t_lwz", 0x80000000u + size - 4, 0xCAFEF00Du},              // last word of RAM
      {"t_lwz", 0x80000000u + size - 3, 0u},                       // straddles the end: slow path
      {"t_lha", kData + 0x11, 0xFFFF8000u},
      {"t_lhz", kData + 0x11, 0x00008000u},
  };
  for (auto& l : loads) {
    s().gpr[3] = l.ea;
    enter(at(l.fn));
    EXPECT_EQ(s().gpr[3], l.want) << l.fn << " " << std::hex << l.ea;
  }
  // stwu r1, -32(r1): the old r1 lands at the new stack pointer.
  s().gpr[1] = kData + 0x100;
  enter(at("t_stwu"));
  EXPECT_EQ(s().gpr[1], kData + 0xE0);
  EXPECT_EQ(mem_read32(c, kData + 0xE0), kData + 0x100);
}

// With the write watch armed or a reservation held every store takes the memory functions,
// wherever it goes: a store far from the reserved granule too, which the memory functions then
// leave reserved. Only they clear a reservation in the store's granule, through either mirror.
uint32_t g_watched = 0;
void watch(uint32_t offset, uint8_t width, void*) { g_watched = offset; }

TEST_F(Chunks, StoresSeeTheWatchAndTheReservation) {
  CpuContext* c = runner_.ctx();
  constexpr uint32_t kStore = kData + 0x40;
  constexpr uint32_t kNone = 0;
  const struct {
    const char* what;
    bool watch;
    uint32_t reservation;  // kNone: no reservation held
    bool reservation_stays;
    uint64_t slow;  // stores through the memory functions
  } cases[] = {
      {"nothing watched or reserved", false, kNone, false, 0},
      {"write watch", true, kNone, false, 1},
      {"reservation in the store's granule", false, kData + 0x44, false, 1},
      {"reservation in the other mirror of that granule", false, kData + 0x5C - 0x80000000u + 0xC0000000u, false, 1},
      {"reservation far from the store", false, kData + 0x1000, true, 1},
  };
  uint32_t value = 9;
  for (const auto& t : cases) {
    g_watched = 0;
    if (t.watch) zarn_cpu_set_write_watch(watch, nullptr);
    s().reservation_valid = t.reservation != kNone;
    s().reservation_addr = t.reservation;
    s().gpr[3] = kStore;
    s().gpr[4] = value;
    q_slow_stores = 0;
    enter(at("t_stw"));
    zarn_cpu_set_write_watch(nullptr, nullptr);
    EXPECT_EQ(q_slow_stores, t.slow) << t.what;
    EXPECT_EQ(mem_read32(c, kStore), value) << t.what;
    EXPECT_EQ(g_watched, t.watch ? kStore - 0x80000000u : 0u) << t.what;
    if (t.reservation != kNone) {
      EXPECT_EQ(s().reservation_valid, t.reservation_stays ? 1u : 0u) << t.what;
    }
    ++value;
  }
  s().reservation_valid = 0;
}

TEST_F(Chunks, Reservations) {
  mem_write32(runner_.ctx(), kData, 41);
  s().gpr[3] = kData;
  enter(at("t_atomic"));
  EXPECT_EQ(mem_read32(runner_.ctx(), kData), 42u);
  EXPECT_EQ(s().gpr[6] >> 28, 2u);  // cr0 EQ: stored
  EXPECT_EQ(s().reservation_valid, 0u);
  s().gpr[5] = 7;
  enter(at("t_stwcx"));
  EXPECT_EQ(mem_read32(runner_.ctx(), kData), 42u);
  EXPECT_EQ(s().gpr[6] >> 28, 0u);
}

TEST_F(Chunks, FloatingLoadsAndStores) {
  CpuContext* c = runner_.ctx();
  s().gpr[3] = kData;
  struct { uint32_t single; uint64_t want; } loads[] = {
      {0x00000001, std::bit_cast<uint64_t>(std::ldexp(1.0, -149))},  // smallest denormal, exact
      {0x7F800001, 0x7FF0000020000000ull},                             // signalling NaN stays signalling
      {0x3F800000, 0x3FF0000000000000ull},
      {0x80000000, 0x8000000000000000ull},
  };
  for (auto& l : loads) {
    mem_write32(c, kData, l.single);
    s().ps1[1] = 5.0;
    enter(at("t_lfs"));
    EXPECT_EQ(std::bit_cast<uint64_t>(s().ps0[1]), l.want) << std::hex << l.single;
    EXPECT_EQ(std::bit_cast<uint64_t>(s().ps1[1]), l.want);
  }
  // A double in the single denormal range stores the denormal through f64_to_f32...
  s().ps0[1] = std::ldexp(1.0, -140);
  enter(at("t_stfs"));
  EXPECT_EQ(mem_read32(c, kData), 0x00000200u);
  // ... while a quantized float store of it stores 0.
  s().ps1[1] = 1.0;
  enter(at("t_psqst"));
  EXPECT_EQ(mem_read32(c, kData), 0u);
  EXPECT_EQ(mem_read32(c, kData + 4), 0x3F800000u);
  // mffs with FPSCR 0.
  s().fpscr = 0;
  enter(at("t_mffs"));
  EXPECT_EQ(std::bit_cast<uint64_t>(s().ps0[1]), 0xFFF8000000000000ull);
  // FP unavailable: no load, pc at the vector.
  s().msr = 0;
  s().ps0[1] = 3.0;
  enter(at("t_lfs"));
  EXPECT_EQ(s().ps0[1], 3.0);
  EXPECT_EQ(s().pending_exceptions, kExcFpUnavailable);
  EXPECT_EQ(s().pc, 0x800u);
  EXPECT_EQ(s().srr0, at("t_lfs"));
  // Entered at the second of two FP instructions with FP off: the exception is at it.
  for (uint32_t entry : {at("t_lfs2"), at("t_lfs2") + 4}) {
    s().pending_exceptions = 0;
    s().msr = 0;
    s().ps0[1] = s().ps0[2] = 3.0;
    enter(entry);
    EXPECT_EQ(s().ps0[1], 3.0);
    EXPECT_EQ(s().ps0[2], 3.0);
    EXPECT_EQ(s().pending_exceptions, kExcFpUnavailable);
    EXPECT_EQ(s().srr0, entry);
  }
  // Entered at the integer instruction between two FP ones: with FP on it runs on into the
  // second; with FP off it runs and the exception is at the second.
  mem_write32(c, kData + 4, 0x40000000u);  // 2.0f
  for (uint32_t msr : {kMsrFp, 0u}) {
    s().pending_exceptions = 0;
    s().msr = msr;
    s().gpr[4] = 7;
    s().ps0[2] = 3.0;
    enter(at("t_lfs_gap") + 4);
    EXPECT_EQ(s().gpr[4], 8u);
    if (msr) {
      EXPECT_EQ(s().ps0[2], 2.0);
      EXPECT_EQ(s().pending_exceptions, 0u);
    } else {
      EXPECT_EQ(s().ps0[2], 3.0);
      EXPECT_EQ(s().pending_exceptions, kExcFpUnavailable);
      EXPECT_EQ(s().srr0, at("t_lfs_gap") + 8);
    }
  }
}

TEST_F(Chunks, FloatingLoopStopsOnTheBudgetAndResumes) {
  CpuContext* c = runner_.ctx();
  s().gpr[3] = kData;
  mem_write64(c, kData, std::bit_cast<uint64_t>(1.5));
  s().ps0[1] = 0.0;
  s().ctr = 100;
  enter(at("t_floop"), 0);
  // The budget ran out: every register is back in the context, and the pass count agrees
  // with the sum and the stored copy.
  ASSERT_EQ(s().pc, at("t_floop"));
  uint32_t passes = 100 - s().ctr;
  EXPECT_GT(passes, 0u);
  EXPECT_LT(passes, 100u);
  EXPECT_EQ(s().ps0[1], 1.5 * passes);
  EXPECT_EQ(mem_read64(c, kData + 8), std::bit_cast<uint64_t>(1.5 * passes));
  std::string error;
  ASSERT_TRUE(runner_.call(s().pc, 1000, &error)) << error;
  EXPECT_EQ(s().ctr, 0u);
  EXPECT_EQ(s().ps0[1], 150.0);
  EXPECT_EQ(mem_read64(c, kData + 8), std::bit_cast<uint64_t>(150.0));
}

TEST_F(Chunks, ResultClassBetweenInstructions) {
  s().ps0[0] = 0.0;
  s().ps0[1] = -1.5;
  s().ps0[2] = 0.5;
  s().ps0[7] = 7.0;
  s().fpscr = 0x10;  // ZE
  enter(at("t_fprf"));
  auto fprf = [](double v) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(v)) & 0x1F000u; };
  EXPECT_EQ(fprf(s().ps0[5]), 0x12000u) << "-0 from fmul";
  EXPECT_EQ(fprf(s().ps0[6]), 0x18000u) << "FPCC less-than beside the -0 class's C bit";
  EXPECT_EQ(s().ps0[7], 7.0) << "suppressed by ZE";
  EXPECT_EQ(s().fpscr & 0x1F000u, 0x8000u) << "the negative normal of the last fadd";
  EXPECT_EQ(s().fpscr & 0xC4000000u, 0xC4000000u) << "FX, FEX, ZX";
}

// mtfsf replaces the FPSCR fields its mask names with the low word of frB; VX and FEX follow
// from the bits it leaves (they are never taken as given), FX is. fctiw then rounds by RN.
TEST_F(Chunks, MtfsfReplacesTheFieldsItNames) {
  struct {
    const char* fn;
    uint32_t before, value, after;
    double x;
    int32_t rounded;
  } cases[] = {
      {"t_mtfsf", 0, 0x00000002, 0x00000002, 2.5, 3},              // RN toward +infinity
      {"t_mtfsf", 0x00000003, 0, 0, 2.5, 2},                       // back to nearest, ties to even
      {"t_mtfsf", 0, 0x01000080, 0x61000080, 2.5, 2},              // VXSNAN with VE: VX and FEX
      {"t_mtfsf", 0x61000080, 0xE0000001, 0x80000001, -2.7, -2},   // FEX and VX alone drop; toward zero
      {"t_mtfsf_low", 0x82000000, 0xFFFFFFFA, 0xC200000A, 2.5, 3}, // RN and XE only; XX with XE: FEX
      {"t_mtfsf_high", 0x00000002, 0x01000083, 0x61000082, 2.5, 3}, // all but field 7: RN stays
  };
  auto low_word = [](double v) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(v)); };
  for (auto& c : cases) {
    s().fpscr = c.before;
    s().ps0[1] = std::bit_cast<double>(0xFFF8000000000000ull | c.value);
    s().ps0[3] = c.x;
    enter(at(c.fn));
    EXPECT_EQ(low_word(s().ps0[4]), c.after) << c.fn << " " << std::hex << c.value;
    EXPECT_EQ(static_cast<int32_t>(low_word(s().ps0[2])), c.rounded) << c.fn << " " << std::hex << c.value;
  }
}

// A quantized float store of a signalling NaN writes what the host's conversion makes of it,
// quiet with its top payload bits, whether the chunk stores it inline or psq_store does.
TEST_F(Chunks, QuantizedFloatStoresOfNaNsAgreeOnEveryPath) {
  CpuContext* c = runner_.ctx();
  const struct {
    const char* what;
    uint32_t ea;
    bool reserve, watch;
  } paths[] = {
      {"inline", kData, false, false},
      {"the uncached mirror", kData - 0x80000000u + 0xC0000000u, false, false},
      {"the locked cache", 0xE0000100, false, false},
      {"a reservation held", kData, true, false},
      {"the write watch set", kData, false, true},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.what);
    mem_write64(c, p.ea, 0);
    s().reservation_valid = p.reserve;
    s().reservation_addr = kData + 0x1000;
    if (p.watch) zarn_cpu_set_write_watch(watch, nullptr);
    s().gqr[0] = 0;
    s().gpr[3] = p.ea;
    s().ps0[1] = std::bit_cast<double>(0x7FF4000000000000ull);
    s().ps1[1] = std::bit_cast<double>(0xFFF0000020000000ull);  // the lowest single payload bit
    enter(at("t_psqst"));
    zarn_cpu_set_write_watch(nullptr, nullptr);
    EXPECT_EQ(s().pending_exceptions, 0u);
    EXPECT_EQ(mem_read32(c, p.ea), 0x7FE00000u);
    EXPECT_EQ(mem_read32(c, p.ea + 4), 0xFFC00001u);
  }
  s().reservation_valid = 0;
}

TEST_F(Chunks, QuantizedLoads) {
  CpuContext* c = runner_.ctx();
  mem_write32(c, kData, 0x3FC00000);      // 1.5f
  mem_write32(c, kData + 4, 0xC0000000);  // -2.0f
  s().gpr[3] = kData;
  s().gpr[4] = 0;
  enter(at("t_psql"));
  EXPECT_EQ(s().ps0[1], 1.5);
  EXPECT_EQ(s().ps1[1], -2.0);
  // psq_lx works with LSQE clear as long as PSE is set; psq_l does not.
  s().hid2 = 0x20000000u;
  s().ps0[1] = 0;
  enter(at("t_psqlx"));
  EXPECT_EQ(s().ps0[1], 1.5);
  enter(at("t_psql"));
  EXPECT_EQ(s().pending_exceptions & kExcProgram, kExcProgram);
  s().pending_exceptions = 0;
  s().msr = kMsrFp;
  s().hid2 = 0xA0000000u;
  // GQR0 load type 4 (unsigned 8-bit) goes through psq_load.
  s().gqr[0] = 4u << 16;
  mem_write8(c, kData, 200);
  mem_write8(c, kData + 1, 3);
  enter(at("t_psql"));
  EXPECT_EQ(s().ps0[1], 200.0);
  EXPECT_EQ(s().ps1[1], 3.0);
  // Float type misaligned by 2: alignment exception, the chunk returns.
  s().gqr[0] = 0;
  s().gpr[3] = kData + 2;
  enter(at("t_psql"));
  EXPECT_EQ(s().pending_exceptions, kExcAlignment);
  EXPECT_EQ(s().dar, kData + 2);
}

// A hardware register bus that answers each read with the low byte of its address and keeps
// what was read and written (address, width, value).
struct Bus {
  struct Access {
    uint32_t address, width, value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> reads, writes;
  static bool read(void* user, uint32_t a, uint8_t width, uint64_t* v) {
    *v = a & 0xFF;
    static_cast<Bus*>(user)->reads.push_back({a, width, a & 0xFFu});
    return true;
  }
  static bool write(void* user, uint32_t a, uint8_t width, uint64_t v) {
    static_cast<Bus*>(user)->writes.push_back({a, width, static_cast<uint32_t>(v)});
    return true;
  }
};

// A string that is not wholly in RAM moves one byte at a time through the memory functions:
// hardware registers see single bytes, and a string running past the end of RAM or of the
// locked cache keeps the bytes that exist (the rest read 0 and are dropped).
TEST_F(Chunks, StringsOutsideRamMoveByteByByte) {
  CpuContext* c = runner_.ctx();
  Bus bus;
  zarn_cpu_set_mmio_handler(c, &Bus::read, &Bus::write, &bus);
  s().gpr[3] = 0xCC006000;
  s().gpr[5] = s().gpr[6] = 0xFFFFFFFF;
  enter(at("t_lswi"));  // lswi r5, r3, 7
  EXPECT_EQ(s().gpr[5], 0x00010203u);
  EXPECT_EQ(s().gpr[6], 0x04050600u) << "the last register's unused low byte is 0";
  ASSERT_EQ(bus.reads.size(), 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(bus.reads[i], (Bus::Access{0xCC006000 + i, 1, i}));
  s().gpr[5] = 0x11223344;
  s().gpr[6] = 0x55667788;
  enter(at("t_stswi"));  // stswi r5, r3, 7
  const uint32_t stored[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  ASSERT_EQ(bus.writes.size(), 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(bus.writes[i], (Bus::Access{0xCC006000 + i, 1, stored[i]}));
  zarn_cpu_set_mmio_handler(c, nullptr, nullptr, nullptr);

  const uint32_t end = 0x80000000u + s().ram_size;
  mem_write32(c, end - 4, 0xAABBCCDD);
  mem_write16(c, 0xE0003FFE, 0x1234);
  struct { uint32_t ea, r5, r6; } loads[] = {{end - 3, 0xBBCCDD00u, 0}, {0xE0003FFE, 0x12340000u, 0}};
  for (auto& l : loads) {
    s().gpr[3] = l.ea;
    s().gpr[5] = s().gpr[6] = 0xFFFFFFFF;
    enter(at("t_lswi"));
    EXPECT_EQ(s().gpr[5], l.r5) << std::hex << l.ea;
    EXPECT_EQ(s().gpr[6], l.r6) << std::hex << l.ea;
  }
  s().gpr[3] = end - 2;
  s().gpr[5] = 0x01020304;
  enter(at("t_stswi"));
  EXPECT_EQ(mem_read16(c, end - 2), 0x0102u);
}

// Stores into RAM while a reservation is held or the write watch is set go through the memory
// functions, which see every byte.
TEST_F(Chunks, StringStoresSeeTheWatchAndTheReservation) {
  CpuContext* c = runner_.ctx();
  g_watched = 0;
  zarn_cpu_set_write_watch(watch, nullptr);
  s().gpr[3] = kData + 0x40;
  s().gpr[5] = 0xCAFEF00D;
  s().gpr[6] = 0x12345678;
  enter(at("t_stswi"));
  zarn_cpu_set_write_watch(nullptr, nullptr);
  EXPECT_EQ(g_watched, kData + 0x46 - 0x80000000u) << "the last byte";
  EXPECT_EQ(mem_read32(c, kData + 0x40), 0xCAFEF00Du);
  EXPECT_EQ(mem_read32(c, kData + 0x44) >> 8, 0x123456u);
  s().reservation_valid = 1;
  s().reservation_addr = kData + 0x44;
  enter(at("t_stswi"));
  EXPECT_EQ(s().reservation_valid, 0u);
}

// XER's 7-bit byte count: 0 moves nothing; 127 stores 31 whole registers and three bytes of
// the 32nd, wrapping from r31 to r0; a count whose registers reach rA or rB is the invalid
// form, as is an lswi whose registers reach its base, and neither changes a register.
TEST_F(Chunks, StringCountsAndInvalidForms) {
  CpuContext* c = runner_.ctx();
  for (uint32_t r = 0; r < 32; ++r) s().gpr[r] = 0x01010101u * (r + 1);
  s().gpr[3] = kData;
  s().gpr[4] = 0x10;
  s().xer = 0xA0000000u;  // count 0
  const uint32_t r5 = s().gpr[5];
  enter(at("t_lswx"));  // lswx r5, r3, r4
  EXPECT_EQ(s().gpr[5], r5);
  EXPECT_EQ(s().pending_exceptions, 0u);
  s().xer = 0x7F;
  enter(at("t_stswx"));  // stswx r5, r3, r4
  for (uint32_t i = 0; i < 127; ++i) {
    uint32_t reg = (5 + i / 4) % 32, want = (s().gpr[reg] >> (24 - 8 * (i % 4))) & 0xFF;
    ASSERT_EQ(mem_read8(c, kData + 0x10 + i), want) << i;
  }
  EXPECT_EQ(s().xer, 0x7Fu);
  struct { const char* fn; uint32_t xer; } bad[] = {{"t_lswx", 124}, {"t_lswi_bad", 0}};
  for (auto& b : bad) {
    s().xer = b.xer;
    s().pending_exceptions = 0;
    s().program_cause = 0;
    s().msr = kMsrFp;
    PpcState before = s();
    enter(at(b.fn));
    EXPECT_EQ(s().pending_exceptions, kExcProgram) << b.fn;
    EXPECT_EQ(s().program_cause, kProgramIllegal) << b.fn;
    EXPECT_EQ(s().srr0, at(b.fn)) << b.fn;
    EXPECT_EQ(std::memcmp(s().gpr, before.gpr, sizeof before.gpr), 0) << b.fn;
  }
}

// A jump table whose targets are all blocks of the chunk continues inside it: the whole switch
// loop runs in one call, each block charged as it is entered. The bctr makes the budget test
// of a backward branch, and a CTR value that is not one of the table's targets leaves.
TEST_F(Chunks, JumpTableContinuesInsideTheChunk) {
  s().gpr[3] = 0;
  s().gpr[5] = 0;
  enter(at("t_switch"));
  EXPECT_EQ(s().pc, GuestRunner::kStopAddress);
  EXPECT_EQ(s().gpr[3], 111u);
  // Blocks: entry 2; per case the bound test 2, the dispatch 4, the case 2 (the last 1), the
  // step 2; then the bound test 2 and the return 1.
  EXPECT_EQ(s().budget, -(2 + 3 * (2 + 4 + 2) - 1 + 3 * 2 + 2 + 1));
  // Budget below -255 at the bctr (8 charged before it): the chunk returns with pc at the
  // target. At -255 it goes on, to the backward branch after the case.
  struct { int64_t start; uint32_t pc, r3; int64_t end; } budgets[] = {
      {-253, at("t_case0"), 0, -261},
      {-248, at("t_case0"), 0, -256},
      {-247, at("t_switch") + 8, 1, -259},
  };
  for (auto& b : budgets) {
    s().gpr[3] = 0;
    s().gpr[5] = 0;
    enter(at("t_switch"), b.start);
    EXPECT_EQ(s().pc, b.pc) << b.start;
    EXPECT_EQ(s().budget, b.end) << b.start;
    EXPECT_EQ(s().gpr[3], b.r3) << b.start;
  }
  // A table entry changed in memory to another block of the chunk: the chunk leaves there.
  CpuContext* c = runner_.ctx();
  const uint32_t entry1 = at("t_switch_table") + 4;
  mem_write32(c, entry1, at("t_entry"));
  s().gpr[3] = 0;
  s().gpr[5] = 0;
  enter(at("t_switch"));
  EXPECT_EQ(s().pc, at("t_entry"));
  EXPECT_EQ(s().gpr[3], 1u);
  mem_write32(c, entry1, at("t_case1"));
}

// A table with a function entry among its targets returns to the run loop at every case.
TEST_F(Chunks, JumpTableToAFunctionEntryLeaves) {
  for (uint32_t index : {0u, 1u}) {
    s().gpr[5] = index;
    enter(at("t_switch_entry"));
    EXPECT_EQ(s().pc, index ? at("t_entry_case") : at("t_switch_entry") + 32) << index;
  }
}

// Entered at a function that no direct branch reaches, the chunk charges its first block.
TEST_F(Chunks, FunctionsReachedOnlyIndirectlyChargeTheirFirstBlock) {
  for (const char* fn : {"t_after_padding", "t_by_pointer", "t_by_address"}) {
    enter(at(fn));
    EXPECT_EQ(s().budget, -3) << fn;
    EXPECT_EQ(s().pc, GuestRunner::kStopAddress) << fn;
  }
}

}  // namespace
}  // namespace quillet::testing
