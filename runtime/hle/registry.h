// The native replacement registry: natives are installed by SDK name at the addresses where
// recognition found the game's copy of that function, choosing one copy by anchor, neighbour
// or library when there are several. Also the argument rewriting test hook (ZARN_FORCE_ARG)
// and the stack fill diagnostic (ZARN_HLE_STACK_FILL); guest calls from natives are the
// bridge's (runtime/cpu/native_bridge.h). The table itself is the bridge's (ctx->bridge); the
// registry's bookkeeping is the context's HLE state (hle_state.h). Game thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"

// Clears the table and the return slots, sets the HLE trace, reads ZARN_HLE_STACK_FILL and
// installs the host call as the run loop's dispatch callback and the hook-site entry.
void zarn_hle_init(CpuContext* ctx, bool trace);

// The build's hook list (ascending entry addresses translated with a hook site); the runtime
// main hands over the GameBuildRecord's list before any registration.
void zarn_hle_set_hook_list(CpuContext* ctx, const uint32_t* addresses, uint32_t count);

// One entry at one address (a later one at the same address replaces it). False when full.
bool zarn_hle_install(CpuContext* ctx, uint32_t address, const char* name, NativeFn native);
// Offers blocks at this address to the dispatch callback (unless ZARN_HOST_CALL_FILTER=0).
void zarn_hle_mark_candidate(CpuContext* ctx, uint32_t address);

// Replaces the SDK function `name` (one copy; several: anchors, then neighbour, then
// library). On failure the name is appended to `missing` (blank separated, within capacity).
bool zarn_hle_replace(CpuContext* ctx, const char* name, const char* library, NativeFn native,
                      const char* const* anchors, uint32_t anchor_count, const char* neighbour,
                      char* missing, uint32_t missing_capacity);
bool zarn_hle_replace_gx(CpuContext* ctx, const char* name, NativeFn native, const char* const* anchors,
                         uint32_t anchor_count, const char* neighbour);
// The graphics registration's missing list and success count.
const char* zarn_hle_gx_missing(const CpuContext* ctx);
uint32_t zarn_hle_gx_replaced(const CpuContext* ctx);
bool zarn_hle_replace_in_library(CpuContext* ctx, const char* name, const char* library, NativeFn native);
// Installs at every recognized copy; returns how many.
uint32_t zarn_hle_replace_all(CpuContext* ctx, const char* name, NativeFn native);

uint32_t zarn_hle_anchor_sequence(const CpuContext* ctx, const char* name, const char* const* names, uint32_t count);
uint32_t zarn_hle_anchor_before(const CpuContext* ctx, const char* name, const char* neighbour);

// ZARN_FORCE_ARG: parsed and installed by the OS output registration (register_os_output_natives),
// or directly by tests.
uint32_t zarn_hle_parse_force_args(CpuContext* ctx, const char* value);
bool zarn_hle_apply_force_arg(CpuContext* ctx, uint32_t address);
// "BB[:SIZE]" of ZARN_HLE_STACK_FILL: a hexadecimal byte and a 32-bit SIZE (decimal, 0x
// hexadecimal or 0 octal, rounded down to whole words, at most 4096). False when malformed, with the
// reason in the number reader's words in `problem`.
bool zarn_hle_parse_stack_fill(const char* value, uint8_t* byte, uint32_t* size, std::string* problem = nullptr);

