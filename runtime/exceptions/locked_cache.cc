/*
 * Copies 32-byte lines between guest memory and the locked cache, and allocates zeroed lines for
 * dcbz_l. The DMA takes its parameters from SPR slots 922 and 923, so both must be stored before
 * the call.
 */
#include "runtime/exceptions/locked_cache.h"

#include <cstdio>

#include "runtime/cpu/memory.h"
#include "runtime/exceptions/exceptions.h"

// The length is split over both registers, and 0 stands for 128 lines. U=0x80001001 and
// L=0xE0000012 give 1 * 4 + 0 = 4 lines, loaded from 0x80001000.
void zarn_cpu_locked_cache_dma(CpuContext* ctx) {
  uint32_t u = ctx->spr[922], l = ctx->spr[923];
  uint32_t lines = (u & 0x1F) * 4 + ((l / 4) & 3);
  if (lines == 0) lines = 128;
  uint32_t bytes = lines * 32;
  uint32_t cache_addr = l & ~0x1Fu;
  // A transfer is at most 4096 bytes, so the subtraction cannot wrap: 4 lines at offset 0x3FA0
  // exceed 0x4000 - 0x80 and are refused.
  if (cache_addr < kLockedCacheBase || cache_addr - kLockedCacheBase > kLockedCacheSize - bytes) {
    std::fprintf(stderr, "zarn: locked cache DMA out of bounds (DMAU=%08X DMAL=%08X)\n", u, l);
    return;
  }
  uint8_t* cache = ctx->locked_cache + (cache_addr - kLockedCacheBase);
  uint32_t mem = u & ~0x1Fu;
  bool load = (l & 0x10) != 0;
  for (uint32_t i = 0; i < bytes; i += 4) {
    if (load) {
      zarn_cpu_store_be(cache + i, 4, mem_read32(ctx, mem + i));
    } else {
      mem_write32(ctx, mem + i, uint32_t(zarn_cpu_load_be(cache + i, 4)));
    }
  }
}

void zarn_cpu_dcbz_l(CpuContext* ctx, uint32_t ea, uint32_t pc) {
  PpcState& s = ctx->state;
  if (s.msr & kMsrPr) {
    zarn_cpu_program_exception(ctx, kProgramPrivileged, pc);
    return;
  }
  if (!(s.hid2 & kHid2Lce)) {
    zarn_cpu_program_exception(ctx, kProgramIllegal, pc);
    return;
  }
  uint32_t index = (ea / 32) & (kLockedCacheLines - 1);
  uint32_t line = ea & ~0x1Fu;
  if (s.locked_line_valid[index] && s.locked_line_tag[index] == line) {
    // A second allocation of a locked line is a cache error.
    bool was_clear = (s.hid2 & kHid2Dcherr) == 0;
    s.hid2 |= kHid2Dcherr;
    // Only the change of DCHERR from clear to set can raise.
    if ((s.hid2 & kHid2Dchee) && was_clear && (s.msr & kMsrMe) && (s.msr & kMsrEe)) {
      zarn_cpu_raise(ctx, kExcMachineCheck, 0x200, pc, 0x200000);
    }
  } else {
    s.locked_line_valid[index] = 1;
    s.locked_line_tag[index] = line;
  }
  for (uint32_t i = 0; i < 32; i += 4) mem_write32(ctx, line + i, 0);
}
