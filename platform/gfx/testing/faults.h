// Test support: faults of the frame machinery that the GPU cannot be made to show on request. The
// definitions live beside the state they change; only tests declare them.
#pragma once
#include <cstdint>

namespace corvane::gfx {

// The next `count` staging mapping requests complete as cancelled without reaching WebGPU
// (shared.cc).
void inject_cancelled_mappings(uint32_t count);
// The next `count` start-ups of the shared buffers find the per-draw constants not made (shared.cc).
void inject_draw_constants_failures(uint32_t count);

}  // namespace corvane::gfx
