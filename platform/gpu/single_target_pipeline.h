// The render pipeline of a pass that draws a few triangles of its own into one colour target:
// the presentation's copies, the ImGui overlay and the texture conversion passes all build theirs
// here. Main thread at start-up (or with the render worker idle); the caller releases what is
// returned, and a null handle means Dawn made none (its error goes to the open error scope).
#pragma once
#include <cstdint>

#include "platform/webgpu/loader.h"

namespace corvane::gpu {

// WGSL for the shader text of such a pass to start with: `covering_triangle(i)` gives the
// `VertexOut` of vertex i of one triangle over the whole target, positions (-1, 1), (-1, -3),
// (3, 1) and texture coordinates (0, 0), (0, 2), (2, 0) passed on as `uv`.
extern const char* const kCoveringTriangle;

// A shader module of WGSL source on the context's device.
WGPUShaderModule create_wgsl_module(WGPUStringView label, WGPUStringView code);

struct SingleTargetPipeline {
  WGPUStringView label{};
  WGPUStringView layout_label{};  // of the pipeline layout; empty: none
  WGPUShaderModule module = nullptr;  // vertex stage "vs_main", fragment stage `fragment_entry`
  const char* fragment_entry = "fs_main";
  WGPUBindGroupLayout bind_group_layout = nullptr;  // group 0, the only one
  uint32_t target_format = 0;
  const WGPUBlendState* blend = nullptr;  // null: no blending
};

// A triangle list without vertex buffers, no culling, one sample, every channel written. The
// module stays the caller's.
WGPURenderPipeline create_single_target_pipeline(const SingleTargetPipeline& spec);

}  // namespace corvane::gpu
