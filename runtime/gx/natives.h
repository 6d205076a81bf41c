// The GX natives by family, each table holding its SDK names; the registration (registration.h)
// installs them in its own order. Shared stubs stand behind several names. Game thread only.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/gx/gx_natives.h"

namespace zarn::gx {

std::span<const GxNativeEntry> stream_natives();         // GXFlush, GXSetMisc, aborts, ...
std::span<const GxNativeEntry> submission_natives();     // GXBegin, GXCallDisplayList
std::span<const GxNativeEntry> init_natives();           // GXInit, FIFOs, draw done
std::span<const GxNativeEntry> vertex_format_natives();  // descriptors, formats, arrays
std::span<const GxNativeEntry> raster_natives();         // gen mode, pixel engine, fog, metrics
std::span<const GxNativeEntry> texture_natives();        // texture objects, TLUTs, TMEM
std::span<const GxNativeEntry> transform_natives();      // matrices, texgens, viewport, lights
std::span<const GxNativeEntry> tev_natives();            // TEV stages, orders, indirect
std::span<const GxNativeEntry> copy_natives();           // EFB copies
std::span<const GxNativeEntry> stub_natives();           // pokes, dead functions, default callbacks

// The eight GXPoke names: no effect on the EFB; whole blocks handed over, 0 returned.
bool native_poke(CpuContext* ctx, uint32_t address);
// FIFO, interrupt-handler and shutdown internals, which must never run while the natives own
// the FIFO: a message with the replaced function's address, 0 returned.
bool native_dead_function(CpuContext* ctx, uint32_t address);
// The SDK's default region callbacks called directly (the natives never call them).
bool native_default_region_callback(CpuContext* ctx, uint32_t address);

// The native callback of interrupt 19: the SDK's DrawDone flag set, the game's DrawDone callback
// run in an interrupt frame, the threads waiting in the finish queue woken.
void draw_done_interrupt(CpuContext* ctx, uint32_t number, uint32_t interrupted, uint64_t data);

// The native of an SDK name in any family table; null when there is none.
NativeFn find_native(const char* name);

}  // namespace zarn::gx
