// The GX step of the start-up registration: whether the game's GX library can be replaced,
// where its variables and tables are, and the natives installed by SDK name (library "GX").
// The outcome is the SDK locations' installed flag and the registry's GX count and missing
// list. Game thread, start-up only.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/cpu/cpu_context.h"

namespace zarn::gx {

// Reads the game's compiled GX code for the variables and tables the natives share with it.
// False when the draw-done or FIFO variables, the FIFO object or one of the TEV and pixel
// tables is missing; each missing piece is reported on stderr.
bool locate_sdk_state(CpuContext* ctx);

// The whole step: GXInit and GXBegin recognized once, the locations, the game's functions the
// natives call, then the three groups of names in order. Logs "native GX: %u functions
// replaced, missing: ...". Nothing is installed when the library or its variables are not found.
void register_natives(CpuContext* ctx);
void register_vertex_natives(CpuContext* ctx);
void register_texture_natives(CpuContext* ctx);

// The SDK names of each group, in registration order.
std::span<const char* const> first_group_names();
std::span<const char* const> vertex_group_names();
std::span<const char* const> texture_group_names();

}  // namespace zarn::gx
