/*
 * Compiles WGSL and builds the render pipeline for passes that draw into a single colour target.
 * Shader text that starts with `kCoveringTriangle` goes through `create_wgsl_module`, and the
 * resulting module goes into a `SingleTargetPipeline` for the second call. Both functions take the
 * device from the context at the time of the call, so it must exist by then.
 */
#include "platform/gpu/single_target_pipeline.h"

#include "platform/gpu/context.h"

namespace corvane::gpu {

// The triangle reaches to 3 and -3 so that its long edge just passes the target's far corner: at
// (1, -1) the interpolated `uv` is (1, 1). Inside the target `uv` therefore runs from 0 to 1, with
// v growing downwards.
const char* const kCoveringTriangle = R"(
struct VertexOut {
  @builtin(position) position : vec4f,
  @location(0) uv : vec2f,
};
fn covering_triangle(i : u32) -> VertexOut {
  var positions = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
  var uvs = array<vec2f, 3>(vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));
  var out : VertexOut;
  out.position = vec4f(positions[i], 0.0, 1.0);
  out.uv = uvs[i];
  return out;
}
)";

WGPUShaderModule create_wgsl_module(WGPUStringView label, WGPUStringView code) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = code;
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = label;
  return webgpu::api().DeviceCreateShaderModule(context().device, &md);
}

WGPURenderPipeline create_single_target_pipeline(const SingleTargetPipeline& spec) {
  const webgpu::Api& w = webgpu::api();
  WGPUDevice device = context().device;
  WGPUPipelineLayoutDescriptor pld{};
  pld.label = spec.layout_label;
  pld.bindGroupLayoutCount = 1;
  pld.bindGroupLayouts = &spec.bind_group_layout;
  WGPUPipelineLayout layout = w.DeviceCreatePipelineLayout(device, &pld);
  WGPUColorTargetState target{};
  target.format = spec.target_format;
  target.blend = spec.blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = spec.module;
  // WGPU_STRLEN marks the name as null-terminated, so `fragment_entry` must not be a bare
  // character range.
  fragment.entryPoint = {spec.fragment_entry, WGPU_STRLEN};
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor rp{};
  rp.label = spec.label;
  rp.layout = layout;
  rp.vertex.module = spec.module;
  rp.vertex.entryPoint = {"vs_main", WGPU_STRLEN};
  rp.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  rp.primitive.frontFace = WGPUFrontFace_CCW;
  rp.primitive.cullMode = WGPUCullMode_None;
  rp.multisample.count = 1;
  rp.multisample.mask = 0xFFFFFFFFu;
  rp.fragment = &fragment;
  WGPURenderPipeline pipeline = w.DeviceCreateRenderPipeline(device, &rp);
  // The pipeline keeps its own reference to the layout, so this one can go at once. The check
  // covers a layout that was not created.
  if (layout) w.PipelineLayoutRelease(layout);
  return pipeline;
}

}  // namespace corvane::gpu
