/*
 * Implements mfspr, mtspr and the cache instructions for code that delegates them.
 * instruction_fallback decodes the opcode and calls the matching access function, which checks
 * privilege, serves the registers held in PpcState, and passes those in the access table to the
 * installed hook. The default hooks keep them in ctx->spr, apart from the decrementer, which is
 * derived from the tick count. A refused access raises a program exception, and callers detect it
 * through pending_exceptions.
 */
#include "runtime/exceptions/spr.h"

#include <array>
#include <cstdio>

#include "runtime/cpu/cpu_context.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/exceptions/locked_cache.h"
#include "runtime/ppc/instruction.h"

namespace {

// Covers only the registers reached through the hooks. Others stay 0 even when they are
// accessible: LR (8), for example, is served by the switch statements before the table is
// consulted.
constexpr std::array<uint8_t, 1024> make_access_table() {
  std::array<uint8_t, 1024> t{};
  auto rw = [&t](uint32_t first, uint32_t last) {
    for (uint32_t n = first; n <= last; ++n) t[n] = kSprReadable | kSprWritable;
  };
  rw(22, 22);      // DEC
  rw(25, 25);      // SDR1
  rw(272, 275);    // SPRG0-3
  rw(528, 543);    // IBAT0U-DBAT3L
  rw(921, 923);    // WPAR, DMA_U, DMA_L
  rw(936, 942);    // user performance monitor
  rw(952, 958);    // performance monitor
  rw(1008, 1010);  // HID0, HID1, IABR
  rw(1013, 1013);  // DABR
  rw(1017, 1017);  // L2CR
  rw(1019, 1022);  // ICTC, THRM1-3
  // Readable only, so a write to PVR finds no writable bit and ends as an illegal instruction.
  t[287] = kSprReadable;  // PVR
  return t;
}
constexpr std::array<uint8_t, 1024> kAccess = make_access_table();

void illegal(CpuContext* ctx, uint32_t pc) { zarn_cpu_program_exception(ctx, kProgramIllegal, pc); }
void privileged(CpuContext* ctx, uint32_t pc) {
  zarn_cpu_program_exception(ctx, kProgramPrivileged, pc);
}
bool user_mode(const CpuContext* ctx) { return (ctx->state.msr & kMsrPr) != 0; }

// The SPR file slot: user-mode monitor numbers alias their supervisor registers.
uint32_t file_index(uint32_t spr) { return (spr >= 936 && spr <= 942) ? (spr | 0x10) : spr; }

}  // namespace

uint8_t zarn_cpu_spr_access(uint32_t spr) { return spr < 1024 ? kAccess[spr] : 0; }

// Returns 0 after raising an exception, which looks like a valid value; check pending_exceptions
// before using the result.
uint32_t zarn_cpu_mfspr(CpuContext* ctx, uint16_t spr, uint32_t pc) {
  PpcState& s = ctx->state;
  // 268 and 269 pass this check but have no table entry, so in user mode they raise the illegal
  // cause rather than the privileged one.
  if (user_mode(ctx) && spr != 1 && spr != 8 && spr != 9 && spr != 268 && spr != 269) {
    privileged(ctx, pc);
    return 0;
  }
  switch (spr) {
    case 1: return s.xer;
    case 8: return s.lr;
    case 9: return s.ctr;
    case 18: return s.dsisr;
    case 19: return s.dar;
    case 26: return s.srr0;
    case 27: return s.srr1;
    case 282: return s.ear;
    case 920: return s.hid2;
    // PVR has a fixed value to fall back on; the table registers below are illegal when no hook is
    // installed.
    case kSprPvr: return s.mfspr_hook ? s.mfspr_hook(ctx, spr, pc) : kPvrValue;
    default: break;
  }
  if (spr >= 912 && spr <= 919) return s.gqr[spr - 912];
  // The time base (268, 269) is read with mftb, never mfspr.
  if ((zarn_cpu_spr_access(spr) & kSprReadable) && s.mfspr_hook) return s.mfspr_hook(ctx, spr, pc);
  illegal(ctx, pc);
  return 0;
}

void zarn_cpu_mtspr(CpuContext* ctx, uint16_t spr, uint32_t value, uint32_t pc) {
  PpcState& s = ctx->state;
  if (user_mode(ctx) && spr != 1 && spr != 8 && spr != 9) {
    privileged(ctx, pc);
    return;
  }
  switch (spr) {
    case 1: s.xer = value; return;
    case 8: s.lr = value; return;
    case 9: s.ctr = value; return;
    case 18: s.dsisr = value; return;
    case 19: s.dar = value; return;
    case 26: s.srr0 = value; return;
    case 27: s.srr1 = value; return;
    case 282: s.ear = value; return;
    // Each write replaces one 32-bit half and keeps the other: 0x0123456789ABCDEF with 0x10
    // written to 284 becomes 0x0123456700000010.
    case 284: zarn_cpu_set_time_base(ctx, (s.tb & 0xFFFFFFFF00000000ull) | value); return;
    case 285: zarn_cpu_set_time_base(ctx, (s.tb & 0xFFFFFFFFull) | (uint64_t(value) << 32)); return;
    case 920: s.hid2 = value; return;
    default: break;
  }
  if (spr >= 912 && spr <= 919) {
    s.gqr[spr - 912] = value;
    return;
  }
  if ((zarn_cpu_spr_access(spr) & kSprWritable) && s.mtspr_hook) {
    s.mtspr_hook(ctx, spr, value, pc);
    return;
  }
  illegal(ctx, pc);
}

uint32_t zarn_cpu_mfspr_hook(CpuContext* ctx, uint16_t spr, uint32_t pc) {
  if (spr == kSprPvr) return kPvrValue;
  // The register is not stepped but computed from the ticks since the last write, modulo 2^32: 5
  // written 7 ticks ago reads as 0xFFFFFFFE.
  if (spr == kSprDec) return ctx->dec_value - uint32_t(ctx->ticks - ctx->dec_ticks);
  // For example 936 (0x3A8) becomes 952 (0x3B8), so both numbers read the same slot.
  uint32_t n = file_index(spr);
  return n < 1024 ? ctx->spr[n] : 0;
}

void zarn_cpu_mtspr_hook(CpuContext* ctx, uint16_t spr, uint32_t value, uint32_t pc) {
  switch (spr) {
    case kSprWpar: ctx->spr[kSprWpar] = value & ~0x1Fu; return;
    case kSprDmaL:
      // Store first: the DMA reads its address, direction and part of its length from this slot.
      // DMA_U must already have been written.
      ctx->spr[kSprDmaL] = value;
      if (value & 0x2) {
        zarn_cpu_locked_cache_dma(ctx);
        ctx->spr[kSprDmaL] &= ~0x2u;  // complete when mtspr returns
      }
      return;
    case kSprDec:
      // Value and tick are recorded together, because reads subtract the ticks elapsed since this
      // moment.
      ctx->dec_value = value;
      ctx->dec_ticks = ctx->ticks;
      return;
    default: break;
  }
  uint32_t n = file_index(spr);
  if (n < 1024) ctx->spr[n] = value;
}

// Of the four kinds only dcbi is refused in user mode. Without a hook the instruction does
// nothing.
void zarn_cpu_cache_instruction(CpuContext* ctx, uint8_t kind, uint32_t ea, uint32_t pc) {
  if (kind == kCacheDcbi && user_mode(ctx)) {
    privileged(ctx, pc);
    return;
  }
  if (ctx->state.cache_op_hook) ctx->state.cache_op_hook(ctx, kind, ea, pc);
}

void zarn_cpu_cache_op_hook(CpuContext* ctx, uint8_t kind, uint32_t ea, uint32_t pc) {
  if (kind == kCacheIcbi) ctx->icbi_count++;
}

void instruction_fallback(CpuContext* ctx, uint32_t opcode, uint32_t pc) {
  PpcState& s = ctx->state;
  ctx->delegated[kDelegatedTotal]++;
  const uint32_t primary = zarn::ppc::opcode(opcode), extended = zarn::ppc::xo10(opcode);
  const uint32_t rd = zarn::ppc::rd(opcode), ra = zarn::ppc::ra(opcode), rb = zarn::ppc::rb(opcode);
  // The SPR number's two 5-bit halves are swapped in the instruction.
  const uint16_t spr = uint16_t(rb << 5 | ra);
  int cache_kind = -1;
  if (primary == 31) {
    switch (extended) {
      case 339: {
        ctx->delegated[kDelegatedMfspr]++;
        uint32_t value = zarn_cpu_mfspr(ctx, spr, pc);
        // On a fault pc already points at the vector, so neither rd nor pc may be written. An
        // exception that was pending on entry blocks the update as well.
        if (s.pending_exceptions == 0) {
          s.gpr[rd] = value;
          s.pc = pc + 4;
        }
        return;
      }
      case 467:
        ctx->delegated[kDelegatedMtspr]++;
        zarn_cpu_mtspr(ctx, spr, s.gpr[rd], pc);
        if (s.pending_exceptions == 0) s.pc = pc + 4;
        return;
      case 54: cache_kind = kCacheDcbst; break;
      case 86: cache_kind = kCacheDcbf; break;
      case 470: cache_kind = kCacheDcbi; break;
      case 982: cache_kind = kCacheIcbi; break;
      default: break;
    }
  }
  // Reached with -1 by other primary opcodes too, not just unknown extended ones.
  if (cache_kind < 0) {
    ctx->delegated[kDelegatedUnhandled]++;
    std::fprintf(stderr, "zarn: unhandled instruction %08X at %08X -> program exception\n", opcode, pc);
    illegal(ctx, pc);
    return;
  }
  // The kind is used as an offset, so the four counters must follow kDelegatedDcbst in the order
  // of the kCache values.
  ctx->delegated[kDelegatedDcbst + cache_kind]++;
  // An ra field of 0 means the constant zero, not r0; the sum wraps at 32 bits.
  uint32_t ea = (ra ? s.gpr[ra] : 0) + s.gpr[rb];
  zarn_cpu_cache_instruction(ctx, uint8_t(cache_kind), ea, pc);
  if (s.pending_exceptions == 0) s.pc = pc + 4;
}
