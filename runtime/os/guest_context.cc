/*
 * Copies the live registers into a context record in guest RAM, one big-endian field at a time.
 */
#include "runtime/os/guest_context.h"

#include "runtime/cpu/guest_ram.h"

namespace zarn::os {

void save_exception_context(CpuContext* ctx, uint32_t c) {
  const PpcState& r = ctx->state;
  GuestRam ram(ctx);
  for (int i = 0; i < 32; ++i) ram.write32(c + gctx::kGpr + 4 * i, r.gpr[i]);
  ram.write32(c + gctx::kCr, r.cr);
  ram.write32(c + gctx::kLr, r.lr);
  ram.write32(c + gctx::kCtr, r.ctr);
  ram.write32(c + gctx::kXer, r.xer);
  ram.write32(c + gctx::kSrr0, r.pc);
  ram.write32(c + gctx::kSrr1, r.msr);
  for (int i = 1; i < 8; ++i) ram.write32(c + gctx::kGqr + 4 * i, r.gqr[i]);
  // ORs the bit in, so a kStateFpSaved already set there survives; no floating-point register is
  // stored here.
  ram.write16(c + gctx::kState, uint16_t(ram.read16(c + gctx::kState) | gctx::kStateExc));
}

}  // namespace zarn::os
