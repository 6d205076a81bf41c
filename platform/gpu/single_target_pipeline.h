// The render pipeline of a pass that draws a few triangles of its own into one colour target:
// the presentation's copies, the ImGui overlay and the texture conversion passes all build theirs
// here. Main thread at start-up (or with the render worker idle); the caller releases what is
// returned, and a null handle means Dawn made none (its error goes to the open error scope).
#pragma once
#include <cstdint>

#include "platform/webgpu/loader.h"

namespace corvane::gpu {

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
