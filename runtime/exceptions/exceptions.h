// Guest exceptions and the system instructions the translated code cannot do inline: raising
// an exception as the processor does (SRR0/SRR1, MSR, vector with MSR.IP), rfi, sc, traps,
// mftb, sync, untranslated instructions, and the run loop's exception step that reports and
// stops on faults and hands system calls and FP-unavailable to the native OS.
// Main thread only. The game's own exception vectors never run: pc is set to the vector and the
// exception step (installed by zarn_cpu_install_exception_support) decides what happens.
#pragma once
#include <cstdint>

struct CpuContext;

// The common entry: SRR0 = srr0, SRR1 = cause | saved MSR bits, pending |= bits, MSR cleared as
// on an exception, pc = vector (or 0xFFF00000 + vector under MSR.IP).
void zarn_cpu_raise(CpuContext* ctx, uint32_t bits, uint32_t vector, uint32_t srr0, uint32_t cause);
void zarn_cpu_program_exception(CpuContext* ctx, uint32_t cause, uint32_t pc);
void zarn_cpu_alignment_exception(CpuContext* ctx, uint32_t ea, uint32_t pc);
// MSR.FP (1) when floating point is available; else raises FP unavailable and returns 0.
uint32_t zarn_cpu_fp_unavailable(CpuContext* ctx, uint32_t pc);
// For natives touching FP registers while the native scheduler runs: performs the lazy FP owner
// switch at once (through the native exception hook) and leaves pc and MSR as they were, with
// MSR.FP set.
void zarn_cpu_fp_unavailable_now(CpuContext* ctx, uint32_t pc);

// tw/twi: true when a condition selected by TO holds (then raise a trap program exception).
bool ppc_trap(uint32_t to, uint32_t a, uint32_t b);
void ppc_sc(CpuContext* ctx, uint32_t pc);
void ppc_rfi(CpuContext* ctx, uint32_t pc);
uint32_t ppc_mftb(CpuContext* ctx, uint16_t spr, uint32_t pc);
void ppc_sync();
void ppc_unknown_instruction(CpuContext* ctx, uint32_t opcode, uint32_t pc);

// The exception step after a block that left exceptions pending: true continues the run.
bool zarn_cpu_deliver_exception(CpuContext* ctx);
// "program", "DSI", ... by vector; "?" for anything else.
const char* zarn_cpu_exception_name(uint32_t vector);

// Installs the default instruction, SPR and cache hooks and the exception step; called once
// after zarn_cpu_create.
void zarn_cpu_install_exception_support(CpuContext* ctx);
