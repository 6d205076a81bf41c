#include "runtime/exceptions/exceptions.h"

#include <atomic>
#include <cstdio>

#include "runtime/cpu/cpu_context.h"
#include "runtime/exceptions/spr.h"

namespace {

constexpr uint32_t kFaultKinds = kExcProgram | kExcDsi | kExcAlignment | kExcMachineCheck;

}  // namespace

void zarn_cpu_raise(CpuContext* ctx, uint32_t bits, uint32_t vector, uint32_t srr0, uint32_t cause) {
  PpcState& s = ctx->state;
  s.srr0 = srr0;
  s.srr1 = cause | (s.msr & kMsrSrr1Bits);
  s.pending_exceptions |= bits;
  // POW EE PR FP FE0 SE BE FE1 IR DR PM RI LE go; a machine check takes ME too. IP stays.
  s.msr &= (bits & kExcMachineCheck) ? 0xFFFB00C8u : 0xFFFB10C8u;
  if (s.msr & kMsrIle) s.msr |= kMsrLe;
  s.pc = (s.msr & kMsrIp) ? 0xFFF00000u + vector : vector;
}

void zarn_cpu_program_exception(CpuContext* ctx, uint32_t cause, uint32_t pc) {
  ctx->state.program_cause |= cause;
  zarn_cpu_raise(ctx, kExcProgram, 0x700, pc, cause);
}

void zarn_cpu_alignment_exception(CpuContext* ctx, uint32_t ea, uint32_t pc) {
  ctx->state.dar = ea;  // DSISR is left as it was
  zarn_cpu_raise(ctx, kExcAlignment, 0x600, pc, 0);
}

uint32_t zarn_cpu_fp_unavailable(CpuContext* ctx, uint32_t pc) {
  if (ctx->state.msr & kMsrFp) return 1;
  zarn_cpu_raise(ctx, kExcFpUnavailable, 0x800, pc, 0);  // SRR1 = MSR minus FP (clear already)
  return 0;
}

void zarn_cpu_fp_unavailable_now(CpuContext* ctx, uint32_t pc) {
  PpcState& s = ctx->state;
  if (s.msr & kMsrFp) return;
  uint32_t old_pc = s.pc;
  uint32_t old_msr = s.msr;
  zarn_cpu_raise(ctx, kExcFpUnavailable, 0x800, pc, 0);
  s.pending_exceptions &= ~kExcFpUnavailable;
  if (ctx->native_exception_hook) ctx->native_exception_hook(ctx, kExcFpUnavailable);
  // The handler's return would restore MSR from SRR1; nothing returns here, so do it directly,
  // or the native would go on with interrupts and the other mode bits cleared.
  s.msr = old_msr | kMsrFp;
  s.pc = old_pc;
}

bool ppc_trap(uint32_t to, uint32_t a, uint32_t b) {
  int32_t sa = int32_t(a), sb = int32_t(b);
  return ((to & 0x10) && sa < sb) || ((to & 0x08) && sa > sb) || ((to & 0x04) && a == b) ||
         ((to & 0x02) && a < b) || ((to & 0x01) && a > b);
}

void ppc_sc(CpuContext* ctx, uint32_t pc) { zarn_cpu_raise(ctx, kExcSyscall, 0xC00, pc + 4, 0); }

void ppc_rfi(CpuContext* ctx, uint32_t pc) {
  PpcState& s = ctx->state;
  if (s.msr & kMsrPr) {
    zarn_cpu_program_exception(ctx, kProgramPrivileged, pc);
    return;
  }
  s.msr = (s.msr & kMsrRfiKept) | (s.srr1 & kMsrSrr1Bits);
  s.pc = s.srr0 & ~3u;
}

uint32_t ppc_mftb(CpuContext* ctx, uint16_t spr, uint32_t pc) {
  if (spr == 268) return uint32_t(ctx->state.tb);
  if (spr == 269) return uint32_t(ctx->state.tb >> 32);
  zarn_cpu_program_exception(ctx, kProgramIllegal, pc);
  return 0;
}

void ppc_sync() { std::atomic_thread_fence(std::memory_order_seq_cst); }

void ppc_unknown_instruction(CpuContext* ctx, uint32_t opcode, uint32_t pc) {
  if (ctx->state.instruction_hook) {
    ctx->state.instruction_hook(ctx, opcode, pc);
  } else {
    zarn_cpu_program_exception(ctx, kProgramIllegal, pc);
  }
}

const char* zarn_cpu_exception_name(uint32_t vector) {
  switch (vector) {
    case 0x100: return "reset";
    case 0x200: return "machine check";
    case 0x300: return "DSI";
    case 0x400: return "ISI";
    case 0x500: return "external interrupt";
    case 0x600: return "alignment";
    case 0x700: return "program";
    case 0x800: return "FPU unavailable";
    case 0x900: return "decrementer";
    case 0xC00: return "system call";
    case 0xD00: return "trace";
    case 0xF00: return "performance monitor";
    case 0x1300: return "breakpoint";
    case 0x1700: return "thermal";
    default: return "?";
  }
}

namespace {

// An exception ends the run with its own reason, whatever a native or hook asked for earlier in
// the block: a stop request must not turn a fault into a clean exit.
void stop_with_exception(CpuContext* ctx) { ctx->stop_reason = StopReason::exception; }

}  // namespace

bool zarn_cpu_deliver_exception(CpuContext* ctx) {
  PpcState& s = ctx->state;
  uint32_t v = s.pc & 0xFFFF;
  uint32_t pending = s.pending_exceptions;
  ctx->last_exception_bits = pending;
  ctx->last_exception_srr0 = s.srr0;
  if (v <= 0x17FF) ctx->exception_counts[v / 0x100]++;
  bool may_report = ctx->exceptions_reported < ctx->exception_report_limit;

  if (pending & kFaultKinds) {
    if (may_report) {
      ctx->exceptions_reported++;
      std::fprintf(stderr,
                   "zarn: exception %s (vector %04X) at srr0=%08X, srr1=%08X, program=%08X, "
                   "dar=%08X\n",
                   zarn_cpu_exception_name(v), v, s.srr0, s.srr1, s.program_cause, s.dar);
    }
    // The stop options keep the pending state for the final register dump.
    if (!ctx->stop_on_exception && !ctx->stop_on_fault) {
      s.pending_exceptions = 0;
      s.program_cause = 0;
    }
    stop_with_exception(ctx);
    return false;
  }
  if (ctx->stop_on_exception) {
    stop_with_exception(ctx);
    return false;
  }
  s.pending_exceptions = 0;
  s.program_cause = 0;
  if (ctx->native_exception_hook && ctx->native_exception_hook(ctx, pending)) return true;
  if (may_report) {
    ctx->exceptions_reported++;
    std::fprintf(stderr, "zarn: exception %s (vector %04X) without native handling at srr0=%08X\n",
                 zarn_cpu_exception_name(v), v, s.srr0);
  }
  stop_with_exception(ctx);
  return false;
}

void zarn_cpu_install_exception_support(CpuContext* ctx) {
  ctx->state.instruction_hook = instruction_fallback;
  ctx->state.mfspr_hook = zarn_cpu_mfspr_hook;
  ctx->state.mtspr_hook = zarn_cpu_mtspr_hook;
  ctx->state.cache_op_hook = zarn_cpu_cache_op_hook;
  ctx->exception_step = zarn_cpu_deliver_exception;
}
