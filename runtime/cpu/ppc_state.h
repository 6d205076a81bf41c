// PpcState: the guest register file that translated code reads and writes directly.
// The field order is a binary contract with the generated C++: it is fixed here and checked by
// the offset asserts at the end. Add new fields only at the end; never reorder or rename.
// Main thread only; nothing here is atomic or locked.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

// Slow paths of the memory functions for every access outside the RAM mirrors.
using SlowReadFn = uint64_t (*)(CpuContext* ctx, uint32_t address, uint8_t width);
using SlowWriteFn = void (*)(CpuContext* ctx, uint32_t address, uint64_t value, uint8_t width);
// An instruction the translated code does not translate itself.
using InstructionHookFn = void (*)(CpuContext* ctx, uint32_t opcode, uint32_t pc);
// A compiled hook site: true when a native ran and set pc.
using HostCallFn = bool (*)(CpuContext* ctx, uint32_t pc);
using MfsprHookFn = uint32_t (*)(CpuContext* ctx, uint16_t spr, uint32_t pc);
using MtsprHookFn = void (*)(CpuContext* ctx, uint16_t spr, uint32_t value, uint32_t pc);
using CacheOpHookFn = void (*)(CpuContext* ctx, uint8_t kind, uint32_t address, uint32_t pc);

// MSR bits the runtime tests or sets.
inline constexpr uint32_t kMsrPow = 0x40000, kMsrIle = 0x10000, kMsrEe = 0x8000, kMsrPr = 0x4000,
                          kMsrFp = 0x2000, kMsrMe = 0x1000, kMsrFe0 = 0x800, kMsrSe = 0x400,
                          kMsrBe = 0x200, kMsrFe1 = 0x100, kMsrIp = 0x40, kMsrIr = 0x20,
                          kMsrDr = 0x10, kMsrPm = 0x4, kMsrRi = 0x2, kMsrLe = 0x1;
// rfi restores the MSR bits of kMsrSrr1Bits from SRR1 (the bits an exception saves there) and
// keeps kMsrRfiKept of the current MSR; POW ends up clear.
inline constexpr uint32_t kMsrSrr1Bits = 0x87C0FFFF, kMsrRfiKept = 0x783B0000;
// Entering an exception handler clears POW, EE, PR, FP, FE0, SE, BE, FE1, IR, DR and RI; the
// native interrupt delivery then sets IR and DR again.
inline constexpr uint32_t kMsrInterruptEntryClear = kMsrPow | kMsrEe | kMsrPr | kMsrFp | kMsrFe0 | kMsrSe |
                                                    kMsrBe | kMsrFe1 | kMsrIr | kMsrDr | kMsrRi;
static_assert(kMsrInterruptEntryClear == 0x4EF32);
// XER bits.
inline constexpr uint32_t kXerSo = 0x80000000, kXerOv = 0x40000000, kXerCa = 0x20000000,
                          kXerCountMask = 0x7F;
// SPR numbers the runtime names (the rest of the SPR file is indexed by number).
enum : uint32_t {
  kSprDec = 22, kSprPvr = 287, kSprIbat0u = 528, kSprIbat0l = 529, kSprDbat0u = 536, kSprDbat0l = 537,
  kSprDbat1u = 538, kSprDbat1l = 539, kSprHid2 = 920, kSprWpar = 921, kSprDmaU = 922, kSprDmaL = 923,
  kSprHid0 = 1008, kSprHid1 = 1009,
};
// HID0 bits.
inline constexpr uint32_t kHid0Icfi = 0x800;  // instruction cache flash invalidate
// HID2 bits.
inline constexpr uint32_t kHid2Lce = 0x10000000, kHid2Dcherr = 0x800000, kHid2Dchee = 0x80000;
// pending_exceptions bits.
inline constexpr uint32_t kExcProgram = 0x1, kExcDsi = 0x2, kExcAlignment = 0x4,
                          kExcSyscall = 0x8, kExcMachineCheck = 0x10, kExcFpUnavailable = 0x20;
// program_cause bits (SRR1 cause bits of program exceptions).
inline constexpr uint32_t kProgramFpEnabled = 0x100000, kProgramIllegal = 0x80000,
                          kProgramPrivileged = 0x40000, kProgramTrap = 0x20000;

inline constexpr uint32_t kLockedCacheLines = 512;
// The time base counts 40.5 MHz ticks (the 162 MHz bus clock divided by 4): emulated time.
inline constexpr uint64_t kTicksPerSecond = 40500000;

struct PpcState {
  uint32_t gpr[32];
  double ps0[32];  // first element of each FPR; scalar FP uses only this
  double ps1[32];  // second element of each paired-single register
  uint32_t pc;     // where execution resumes when a chunk returns
  uint32_t lr;
  uint32_t ctr;
  uint32_t cr;  // cr0 in the most significant nibble
  uint32_t xer;
  uint32_t fpscr;
  uint32_t msr;
  uint32_t srr0;
  uint32_t srr1;
  uint32_t dar;
  uint32_t dsisr;
  uint32_t ear;
  uint32_t hid2;
  uint32_t reserved0;  // keeps tb 8-aligned explicitly
  uint64_t tb;         // guest time base as the guest last saw or wrote it
  uint32_t gqr[8];
  uint32_t pending_exceptions;
  uint32_t program_cause;
  uint32_t reservation_addr;
  uint32_t reservation_valid;
  uint32_t locked_line_tag[kLockedCacheLines];
  uint8_t locked_line_valid[kLockedCacheLines];
  SlowReadFn slow_read;
  SlowWriteFn slow_write;
  InstructionHookFn instruction_hook;
  HostCallFn host_call;
  CpuContext* self;
  uint8_t* ram_base;
  uint32_t ram_size;
  uint32_t reserved1;
  int64_t budget;  // translated code subtracts its costs and returns below -255
  MfsprHookFn mfspr_hook;
  MtsprHookFn mtspr_hook;
  CacheOpHookFn cache_op_hook;
};

// The generated code is compiled against these offsets.
static_assert(offsetof(PpcState, gpr) == 0);
static_assert(offsetof(PpcState, ps0) == 128);
static_assert(offsetof(PpcState, ps1) == 384);
static_assert(offsetof(PpcState, pc) == 640);
static_assert(offsetof(PpcState, lr) == 644);
static_assert(offsetof(PpcState, ctr) == 648);
static_assert(offsetof(PpcState, cr) == 652);
static_assert(offsetof(PpcState, xer) == 656);
static_assert(offsetof(PpcState, fpscr) == 660);
static_assert(offsetof(PpcState, msr) == 664);
static_assert(offsetof(PpcState, srr0) == 668);
static_assert(offsetof(PpcState, srr1) == 672);
static_assert(offsetof(PpcState, dar) == 676);
static_assert(offsetof(PpcState, dsisr) == 680);
static_assert(offsetof(PpcState, ear) == 684);
static_assert(offsetof(PpcState, hid2) == 688);
static_assert(offsetof(PpcState, tb) == 696);
static_assert(offsetof(PpcState, gqr) == 704);
static_assert(offsetof(PpcState, pending_exceptions) == 736);
static_assert(offsetof(PpcState, program_cause) == 740);
static_assert(offsetof(PpcState, reservation_addr) == 744);
static_assert(offsetof(PpcState, reservation_valid) == 748);
static_assert(offsetof(PpcState, locked_line_tag) == 752);
static_assert(offsetof(PpcState, locked_line_valid) == 2800);
static_assert(offsetof(PpcState, slow_read) == 3312);
static_assert(offsetof(PpcState, slow_write) == 3320);
static_assert(offsetof(PpcState, instruction_hook) == 3328);
static_assert(offsetof(PpcState, host_call) == 3336);
static_assert(offsetof(PpcState, self) == 3344);
static_assert(offsetof(PpcState, ram_base) == 3352);
static_assert(offsetof(PpcState, ram_size) == 3360);
static_assert(offsetof(PpcState, budget) == 3368);
static_assert(offsetof(PpcState, mfspr_hook) == 3376);
static_assert(offsetof(PpcState, mtspr_hook) == 3384);
static_assert(offsetof(PpcState, cache_op_hook) == 3392);
static_assert(sizeof(PpcState) == 3400);

// Zeroes the state, sets the RAM size to 24 MiB and allocates zeroed RAM. On failure prints
// "error: failed to allocate %u bytes for RAM" and returns false.
bool ppc_state_init(PpcState* state);
// Frees guest RAM.
void ppc_state_free(PpcState* state);
