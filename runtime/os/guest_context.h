// The game's saved CPU context (712 bytes, big-endian, in guest RAM) in the console's layout,
// and the OS words in low memory (runtime/cpu/low_memory.h). Everything the native OS saves or loads goes through here.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/low_memory.h"

namespace zarn::os {

namespace gctx {
inline constexpr uint32_t kSize = 712;
inline constexpr uint32_t kGpr = 0;
inline constexpr uint32_t kCr = 128;
inline constexpr uint32_t kLr = 132;
inline constexpr uint32_t kCtr = 136;
inline constexpr uint32_t kXer = 140;
inline constexpr uint32_t kFpr = 144;
inline constexpr uint32_t kFpscr = 404;
inline constexpr uint32_t kSrr0 = 408;
inline constexpr uint32_t kSrr1 = 412;
inline constexpr uint32_t kMode = 416;
inline constexpr uint32_t kState = 418;
inline constexpr uint32_t kGqr = 420;
inline constexpr uint32_t kPs1 = 456;
inline constexpr uint16_t kStateFpSaved = 0x1;
inline constexpr uint16_t kStateExc = 0x2;  // saved by an exception: every GPR is valid
}  // namespace gctx

// The low-memory words, named once for the loader and every subsystem.
namespace lowmem = ::zarn::lowmem;

// Saves the whole interrupted state as the exception path does: r0-r31, CR, LR, CTR, XER,
// SRR0 = pc, SRR1 = msr, GQR1-GQR7, and sets the exception bit of the state halfword.
void save_exception_context(CpuContext* ctx, uint32_t context);

}  // namespace zarn::os
