// Argument access for natives under the native convention (native_bridge.h): integer argument
// i is r3 + i, floating-point argument i is f1 + i, and ret ends the native with its result.
// rd and wr reach the guest words the arguments point at through the bounds-checked view
// (guest_ram.h: 0 outside RAM, stores there dropped). Main thread only, as every native.
#pragma once
#include <cstdint>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"

namespace zarn::native {

inline uint32_t arg(const CpuContext* ctx, int i) { return ctx->state.gpr[3 + i]; }
inline int32_t sarg(const CpuContext* ctx, int i) { return int32_t(ctx->state.gpr[3 + i]); }
// Claim the FPU first where a native may run without it (zarn_cpu_fp_unavailable_now).
inline double farg(const CpuContext* ctx, int i) { return ctx->state.ps0[1 + i]; }

// zarn_native_return with `result` (r3 = result, pc = LR); true, as the native has set pc.
inline bool ret(CpuContext* ctx, uint32_t result) {
  zarn_native_return(ctx, result);
  return true;
}

inline uint32_t rd(const CpuContext* ctx, uint32_t address) { return GuestRam(ctx).read32(address); }
inline void wr(CpuContext* ctx, uint32_t address, uint32_t value) { GuestRam(ctx).write32(address, value); }

}  // namespace zarn::native
