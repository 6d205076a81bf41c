// Vertex data reaching the stream: the game's stores to the write-gather pipe (0xCC008000 and
// its mirrors), which the host's MMIO write handler passes on, and vertex words that a native
// SDK shape writes itself. Both append in program order and close the draw GXBegin opened once
// its bytes are complete, handing the whole blocks over at once. Game thread only: the hook
// runs inside the guest store that reaches it.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

// The host's MMIO write handler. `user` is a zarn::gx::GatherPipeUser (the context first).
// True for a store to the pipe page, which it appends to the stream; false for any other address.
bool zarn_gx_gather_pipe_hook(void* user, uint32_t address, uint8_t length, uint64_t value);

namespace zarn::gx {

inline constexpr uint32_t kGatherPipePageMask = 0x3FFFF000u, kGatherPipePage = 0x0C008000u;

// `length` (1-8; more counts as 8) bytes of `value`, the most significant of them first.
void gather_pipe_write(CpuContext* ctx, uint32_t address, uint32_t length, uint64_t value);
// One 32-bit vertex word of a native shape.
void shape_vertex_check(CpuContext* ctx, uint32_t word);
// Makes the pipe hook the context's MMIO write handler (the read handler stays).
void connect_gather_pipe(CpuContext* ctx);

}  // namespace zarn::gx
