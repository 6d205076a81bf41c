// Test support: faults of the presentation that the GPU cannot be made to show on request. The
// definitions live beside the state they change (present.cc); only tests declare them.
#pragma once
#include <cstdint>

namespace corvane::gpu {

// The next `count` shader modules of the presentation are made from text that is not WGSL, as a
// driver that cannot build the presentation would leave them.
void inject_presentation_pipeline_failures(uint32_t count);

}  // namespace corvane::gpu
