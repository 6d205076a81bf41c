// What the conversion passes of the texture subsystem share: a render pipeline that draws one
// covering triangle into a single colour target from a WGSL source with one bind group layout,
// bind group layout entries, and the recording of one such pass.
// Pipelines are made at start-up (main thread); passes are recorded on the render worker.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/gfx/records.h"
#include "platform/gpu/single_target_pipeline.h"

namespace corvane::gfx::conversion {

// The vertex stage every conversion shader starts with (the one of every covering pass).
using gpu::kCoveringTriangle;

// Entries of a bind group layout, fragment-visible unless stated.
WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding, uint32_t type);
WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, uint32_t sample_type, bool multisampled = false);
WGPUBindGroupLayoutEntry uniform_entry(uint32_t binding, WGPUFlags visibility);

Ref<WGPUBindGroupLayout> make_layout(std::string_view label, std::initializer_list<WGPUBindGroupLayoutEntry> entries);
Ref<WGPURenderPipeline> make_pipeline(std::string_view label, const std::string& wgsl, WGPUBindGroupLayout layout,
                                      uint32_t target_format);
Ref<WGPUSampler> make_sampler(std::string_view label, uint32_t filter);

// Clears `target` to zero, draws the triangle with `pipeline` and `group` at group 0.
void run(WGPUCommandEncoder encoder, std::string_view label, WGPUTextureView target, WGPURenderPipeline pipeline,
         const wg::BindGroupDescriptor& group);

// Sample and binding types of the WebGPU enumeration.
enum : uint32_t {
  kFiltering = 2,
  kNonFiltering = 3,
  kFloat = 2,
  kUnfilterableFloat = 3,
  kDepth = 4,
  kSint = 5,
};

}  // namespace corvane::gfx::conversion
