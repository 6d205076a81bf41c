// WGSL generation for GX pipelines: one shader per ShaderConfig, vertices pulled from the raw
// big-endian bytes of the storage buffers `vbuf` (the draw's vertices, group 0 binding 0) and
// `abuf` (indexed attribute arrays and the fog range table, group 0 binding 1), the uniform
// block `ubuf` (group 1, layout in shader_info.h), texture map n as "tex{n}" and "tex{n}_samp"
// (group 2, bindings 2n and 2n + 1) and the per-draw block `imm` (ImmediateBlock: immediate data,
// or the gpu::DrawConstants uniform at group 3 where the device offers too little).
// Entry points `vs_main` and `fs_main`. Lines and points draw four vertices per instance.
//
// Everything here is pure apart from `create_shader_module` (which calls the device) and runs on
// any thread; pieces are local to one call.
#pragma once
#include <cstdint>
#include <string>

#include "platform/gfx/records.h"
#include "platform/gx/pipeline_config.h"
#include "platform/gx/shader_faults.h"
#include "platform/webgpu/webgpu.h"

namespace corvane::gfx::gx {

// Shader option byte (the pipeline variant's destination-alpha mode).
enum ShaderOption : uint8_t { kOptionPlain = 0, kOptionAlphaOne = 1, kOptionDualSource = 2 };

// How the per-draw block reaches the shader.
enum class PerDrawBlock : uint8_t { kImmediate, kUniform };

struct ShaderSource {
  std::string text;
  uint32_t faults = 0;  // ShaderFault bits
};

// The complete WGSL source. `normal_location`: the colour attachment that receives normals, or -1.
ShaderSource build_shader_source(const corvane::gx::ShaderConfig& config, uint8_t option, int32_t normal_location,
                                 PerDrawBlock block);

// The colour attachment of kind kNormals with the highest index, or -1.
int32_t normal_location(const RenderTargetLayout& layout);
// "GX Shader {:x}" with the XXH3 of the option, seeded with that of the normal location, seeded
// with that of the ShaderConfig.
std::string shader_label(const corvane::gx::ShaderConfig& config, uint8_t option, int32_t normal_location);

// Builds the source for the layout and the current device's per-draw path, reports its faults to
// `warnings` and creates the module; the caller owns it. Errors in the WGSL reach the device's
// error callback. REQUIRES: the device is ready.
WGPUShaderModule create_shader_module(const corvane::gx::ShaderConfig& config, const RenderTargetLayout& layout,
                                      uint8_t option, ShaderWarnings& warnings);

}  // namespace corvane::gfx::gx
