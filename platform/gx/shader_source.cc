// Assembly of a GX shader from its pieces, its label and the shader module.
#include <xxhash.h>

#include "platform/gpu/context.h"
#include "platform/gx/wgsl_generator.h"
#include "platform/webgpu/loader.h"

namespace corvane::gfx::gx {

using namespace detail;
using corvane::gx::UniformMember;

// The generator gathers text pieces in g.p and fault bits in g.faults while the emitters run, and
// assemble joins the pieces last. A fault does not stop generation: the caller gets the text and
// the mask together.
ShaderSource build_shader_source(const corvane::gx::ShaderConfig& config, uint8_t option, int32_t normal_location,
                                 PerDrawBlock block) {
  Generator g(config, option, normal_location, block);
  if (g.info.primitive() != corvane::gx::kTriangles) g.p.vertex_params = ",\n    @builtin(instance_index) iidx: u32";
  for_each_uniform_member(g.info, [&](UniformMember m, uint32_t index) { g.p.uniforms += uniform_member_declaration(m, index); });
  // By WGSL layout a Light takes 80 bytes, each vec3f starting on a 16-byte boundary, so eight
  // make the 640 of kLights.
  if (g.info.uses_lights())
    g.p.structs += "struct Light {\n    pos: vec3f,\n    dir: vec3f,\n    color: vec4f,\n    cos_att: vec3f,\n    dist_att: vec3f,\n};\n";
  // The colour (16), four floats (16) and three vectors (48) make the 80 bytes of kFog.
  if (g.info.uses_fog())
    g.p.structs += "struct Fog {\n    color: vec4f,\n    a: f32,\n    b: f32,\n    c: f32,\n    range_center: f32,\n    range_k: array<vec4f, 3>,\n};\n";
  // Bindings follow the map's number, not a running count: map 3 has 6 and 7 even when it is the
  // only one.
  for (uint32_t n = 0; n < 8; ++n)
    if (g.info.samplers_used & (1u << n))
      emit(g.p.bindings, "@group(2) @binding({1}) var tex{0}: texture_2d<f32>;\n@group(2) @binding({2}) var tex{0}_samp: sampler;\n", n,
           2 * n, 2 * n + 1);

  emit_vertex_inputs(g);
  emit_tev_stages(g);
  emit_tev_registers(g);
  emit_color_channels(g);
  emit_tex_coords(g);
  emit_texture_sampling(g);
  emit_fog(g);
  emit_fragment_tail(g);
  // Braced initialisers are evaluated left to right, so faults raised during assembly are
  // included.
  return {assemble(g), g.faults};
}

// Returns the index of the last normals attachment among the colours in use, or -1 when there is
// none.
int32_t normal_location(const RenderTargetLayout& layout) {
  int32_t location = -1;
  for (uint32_t i = 0; i < layout.color_count && i < layout.attachments.size(); ++i)
    if (layout.attachments[i].kind == kNormals) location = static_cast<int32_t>(i);
  return location;
}

// Each hash seeds the next, so all three inputs affect the label. The configuration is hashed as
// raw bytes, any padding included.
std::string shader_label(const corvane::gx::ShaderConfig& config, uint8_t option, int32_t normal_location) {
  const uint64_t config_hash = XXH3_64bits_withSeed(&config, sizeof config, 0);
  const uint64_t location_hash = XXH3_64bits_withSeed(&normal_location, sizeof normal_location, config_hash);
  return fmt::format("GX Shader {:x}", XXH3_64bits_withSeed(&option, sizeof option, location_hash));
}

WGPUShaderModule create_shader_module(const corvane::gx::ShaderConfig& config, const RenderTargetLayout& layout,
                                      uint8_t option, ShaderWarnings& warnings) {
  const int32_t location = normal_location(layout);
  const PerDrawBlock block = gpu::context().immediate_data ? PerDrawBlock::kImmediate : PerDrawBlock::kUniform;
  const ShaderSource source = build_shader_source(config, option, location, block);
  warnings.report(source.faults);
  const std::string label = shader_label(config, option, location);
  // The descriptors only point into source and label, so both must live until the call returns.
  // WGPU_STRLEN marks the strings as null-terminated.
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {source.text.c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &wgsl.chain;
  descriptor.label = {label.c_str(), WGPU_STRLEN};
  // The caller owns the returned module and has to release it.
  return webgpu::api().DeviceCreateShaderModule(gpu::context().device, &descriptor);
}

}  // namespace corvane::gfx::gx
