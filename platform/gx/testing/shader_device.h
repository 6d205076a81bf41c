// Test and benchmark support for generated GX shaders on the headless device: compiling a WGSL
// text with its compilation messages and any validation error captured (instead of reaching the
// device's fatal error callback), and a minimal render set-up that draws one generated shader
// into a small RGBA8 target with the four bind groups a GX pipeline uses (storage buffers,
// uniform block, textures, per-draw block). Pipeline creation proper belongs to the renderer;
// this is only as much of it as a pixel test needs.
// Single-threaded; the GPU context must have started (gpu::initialize, headless).
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/handle.h"
#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/gx/shader_gen.h"
#include "platform/gx/shader_info.h"
#include "platform/gx/uniform_block.h"
#include "platform/webgpu/loader.h"
#include "platform/webgpu/string_view.h"

namespace corvane::gx::testing {

// Compiles generated WGSL and draws it once into an offscreen texture whose pixels come back as
// bytes. draw_gx drives the rest: from one config it builds both the shader text and its
// ShaderInfo, compiles the text, derives bind group layouts and the pipeline, fills the buffers,
// records a single pass and reads the texture. Device, queue and instance are taken from
// gpu::context() at the point of use. Errors travel through the device's stack of error scopes, so
// each push_scope needs its pop_scope before the function returns.
inline const webgpu::Api& wgpu() { return webgpu::api(); }
constexpr uint32_t kTriangleStrip = 5;  // lines and points: four vertices per instance

// Messages of one compilation; `error` holds a validation error of module or pipeline creation.
struct Compilation {
  std::vector<std::string> messages;
  std::string error;
  // Severity is not looked at, so a mere warning also makes this false and stops draw_gx.
  bool clean() const { return messages.empty() && error.empty(); }
  // The validation error comes first, then one line per message; without an error the text starts
  // with a line break.
  std::string text() const {
    std::string s = error;
    for (const std::string& m : messages) s += "\n" + m;
    return s;
  }
};

// The scope catches validation errors of the device calls made until the matching pop_scope; other
// kinds of error pass through it.
inline void push_scope() { wgpu().DevicePushErrorScope(gpu::context().device, WGPUErrorFilter_Validation); }

// Closes the innermost scope and blocks for its result; the string is empty when the scope caught
// nothing.
inline std::string pop_scope() {
  struct Result {
    std::string text;
  } result;
  // Captures nothing, so that unary + can turn it into the plain function pointer the C API takes;
  // the result travels through the user pointer instead.
  auto on_pop = [](uint32_t, uint32_t type, WGPUStringView message, void* ud, void*) {
    if (type != 0) static_cast<Result*>(ud)->text = webgpu::text_of(message);
  };
  // With WaitAnyOnly the callback runs inside InstanceWaitAny below, while `result` is still on
  // this stack frame.
  WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_pop), &result, nullptr};
  WGPUFutureWaitInfo wait{wgpu().DevicePopErrorScope(gpu::context().device, cb), 0};
  // The timeout is in nanoseconds: 30 seconds.
  wgpu().InstanceWaitAny(gpu::context().instance, 1, &wait, 30'000'000'000ull);
  return result.text;
}

inline std::vector<std::string> compilation_messages(WGPUShaderModule module) {
  std::vector<std::string> out;
  auto on_info = [](uint32_t, const gfx::wg::CompilationInfo* info, void* ud, void*) {
    auto* list = static_cast<std::vector<std::string>*>(ud);
    // The null test sits in the loop condition, so a missing info simply leaves the list empty.
    for (size_t i = 0; info && i < info->message_count; ++i) {
      const gfx::wg::CompilationMessage& m = info->messages[i];
      const std::string text(webgpu::text_of(m.message));
      list->push_back("line " + std::to_string(m.line_num) + ":" + std::to_string(m.line_pos) + ": " + text);
    }
  };
  WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_info), &out, nullptr};
  WGPUFutureWaitInfo wait{gfx::wx().ShaderModuleGetCompilationInfo(module, cb), 0};
  wgpu().InstanceWaitAny(gpu::context().instance, 1, &wait, 30'000'000'000ull);
  return out;
}

// Creates the module; `module` receives it (the caller releases it) unless null.
inline Compilation compile_wgsl(const std::string& code, gfx::Ref<WGPUShaderModule>* module = nullptr) {
  // The scope spans the creation and the message query. WebGPU hands back an invalid module rather
  // than null for bad code, so its messages can still be asked for.
  push_scope();
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {code.c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor md{};
  // The descriptor itself has no field for the source: WGSL is passed as a chained struct that the
  // device recognises by its sType.
  md.nextInChain = &wgsl.chain;
  auto created = gfx::Ref<WGPUShaderModule>::adopt(wgpu().DeviceCreateShaderModule(gpu::context().device, &md));
  Compilation c;
  c.messages = compilation_messages(created.get());
  c.error = pop_scope();
  if (module) *module = std::move(created);
  return c;
}

// ---- A minimal GX draw ---------------------------------------------------------------------------

struct BoundMap {
  // Plain handles: draw_gx takes no ownership, so they must outlive the call. Maps the shader does
  // not sample are not looked at and may stay null.
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
};

// Everything one draw reads besides the shader: vertex bytes, array bytes, the per-draw block,
// the maps, the vertex and instance counts.
struct DrawInputs {
  // Bound as storage at group 0, binding 0; the immediates' vtx_start is a byte offset into it.
  std::vector<uint8_t> vertices;
  // Bound at group 0, binding 1; the immediates' array_start entries are byte offsets into it.
  std::vector<uint8_t> arrays;
  ImmediateBlock immediates;
  BoundMap maps[8];
  // The defaults draw one triangle; lines and points want four vertices and one instance per
  // primitive.
  uint32_t vertex_count = 3, instance_count = 1;
};

// Creates a buffer and uploads `data` followed by zeros; `data` may be null when `size` is 0.
inline gfx::Ref<WGPUBuffer> make_buffer(uint64_t usage, const void* data, size_t size) {
  // Rounds up to 16 bytes with a minimum of 16: 0 gives 16, 16 stays 16, 17 gives 32. Empty input
  // thus still yields a buffer that can be bound, and the write length stays a multiple of 4 as
  // the queue demands.
  const size_t padded = std::max<size_t>(16, (size + 15) / 16 * 16);
  WGPUBufferDescriptor bd{};
  // QueueWriteBuffer needs CopyDst, whatever the caller wants the buffer for.
  bd.usage = usage | WGPUBufferUsage_CopyDst;
  bd.size = padded;
  auto buffer = gfx::Ref<WGPUBuffer>::adopt(wgpu().DeviceCreateBuffer(gpu::context().device, &bd));
  std::vector<uint8_t> bytes(padded, 0);
  if (size) std::memcpy(bytes.data(), data, size);
  // The queue copies the bytes during the call, so the local vector may go away afterwards.
  wgpu().QueueWriteBuffer(gpu::context().queue, buffer.get(), 0, bytes.data(), bytes.size());
  return buffer;
}

// Finishes `encoder`, submits its commands and releases both.
inline void submit(WGPUCommandEncoder encoder) {
  WGPUCommandBuffer cmd = wgpu().CommandEncoderFinish(encoder, nullptr);
  wgpu().QueueSubmit(gpu::context().queue, 1, &cmd);
  wgpu().CommandBufferRelease(cmd);
  wgpu().CommandEncoderRelease(encoder);
}

// An empty list is valid and gives an empty layout, which is what group 2 becomes for a shader
// without textures.
inline gfx::Ref<WGPUBindGroupLayout> make_layout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
  WGPUBindGroupLayoutDescriptor d{};
  d.entryCount = entries.size();
  d.entries = entries.data();
  return gfx::Ref<WGPUBindGroupLayout>::adopt(wgpu().DeviceCreateBindGroupLayout(gpu::context().device, &d));
}

// The zeroed remainder means no dynamic offset, which is why the draw passes none when it sets the
// groups.
inline WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, uint32_t type) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  e.buffer.type = type;
  return e;
}

// The entries must match the layout's bindings one for one, in number and kind of resource.
inline gfx::Ref<WGPUBindGroup> make_group(WGPUBindGroupLayout layout, const std::vector<WGPUBindGroupEntry>& entries) {
  WGPUBindGroupDescriptor d{};
  d.layout = layout;
  d.entryCount = entries.size();
  d.entries = entries.data();
  return gfx::Ref<WGPUBindGroup>::adopt(wgpu().DeviceCreateBindGroup(gpu::context().device, &d));
}

inline WGPUBindGroupEntry buffer_binding(uint32_t binding, WGPUBuffer buffer, uint64_t size) {
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.buffer = buffer;
  e.size = size;
  return e;
}

// Draws one generated shader (option 0, no normals) over `width` x `height` RGBA8 pixels cleared
// to `clear`, and reads them back. `error` receives creation errors; empty pixels when any.
inline std::vector<uint8_t> draw_gx(const ShaderConfig& config, const GxState& state,
                                    std::span<const BoundTexture, kTextureMapCount> bound, const DrawInputs& in, uint32_t width,
                                    uint32_t height, const float clear[4], std::string* error) {
  const gfx::gx::ShaderSource source =
      gfx::gx::build_shader_source(config, 0, -1, gpu::context().immediate_data ? gfx::gx::PerDrawBlock::kImmediate
                                                                                : gfx::gx::PerDrawBlock::kUniform);
  // Made from the same config as the shader text, so the sampler bits and uniform members agree
  // with what that text declares.
  const ShaderInfo info = build_shader_info(config);
  gfx::Ref<WGPUShaderModule> module;
  Compilation c = compile_wgsl(source.text, &module);
  // On failure the whole WGSL follows the messages, so that their line numbers can be looked up.
  if (!c.clean()) {
    *error = c.text() + "\n" + source.text;
    return {};
  }
  const WGPUDevice device = gpu::context().device;
  // Read-only, because WebGPU does not allow writable storage buffers in the vertex stage.
  auto storage0 = buffer_entry(0, WGPUBufferBindingType_ReadOnlyStorage);
  auto storage1 = buffer_entry(1, WGPUBufferBindingType_ReadOnlyStorage);
  auto layout0 = make_layout({storage0, storage1});
  auto layout1 = make_layout({buffer_entry(0, WGPUBufferBindingType_Uniform)});
  std::vector<WGPUBindGroupLayoutEntry> texture_entries;
  // Map n takes bindings 2n (texture) and 2n + 1 (sampler), and only if its bit is set: map 3
  // gives 6 and 7. The group entries below repeat this walk and must keep the same test and
  // numbering.
  for (uint32_t n = 0; n < 8; ++n) {
    if (!(info.samplers_used & (1u << n))) continue;
    WGPUBindGroupLayoutEntry t{};
    t.binding = 2 * n;
    t.visibility = WGPUShaderStage_Fragment;
    t.texture.sampleType = gfx::wg::kTextureSampleType_Float;
    t.texture.viewDimension = WGPUTextureViewDimension_2D;
    texture_entries.push_back(t);
    WGPUBindGroupLayoutEntry s{};
    s.binding = 2 * n + 1;
    s.visibility = WGPUShaderStage_Fragment;
    s.sampler.type = gfx::wg::kSamplerBindingType_Filtering;
    texture_entries.push_back(s);
  }
  auto layout2 = make_layout(texture_entries);
  auto layout3 = make_layout({buffer_entry(0, WGPUBufferBindingType_Uniform)});
  // The position in this array is the group number, so an empty group 2 still has to be listed to
  // keep the per-draw block at group 3.
  WGPUBindGroupLayout layouts[4] = {layout0.get(), layout1.get(), layout2.get(), layout3.get()};
  WGPUPipelineLayoutDescriptor pld{};
  pld.bindGroupLayoutCount = 4;
  pld.bindGroupLayouts = layouts;
  // One scope covers the pipeline layout and the pipeline; it keeps the first error, which names
  // the cause rather than its consequence.
  push_scope();
  auto pipeline_layout = gfx::Ref<WGPUPipelineLayout>::adopt(wgpu().DeviceCreatePipelineLayout(device, &pld));

  WGPUColorTargetState target{};
  // Must equal the format of the texture created below, or the pipeline does not fit the pass.
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module.get();
  fragment.entryPoint = {"fs_main", WGPU_STRLEN};
  fragment.targetCount = 1;
  fragment.targets = &target;
  // There is no depth-stencil or blend state, so later primitives simply overwrite earlier ones.
  WGPURenderPipelineDescriptor rp{};
  rp.layout = pipeline_layout.get();
  // No vertex buffers are declared: the shader fetches its vertices from the storage buffers of
  // group 0.
  rp.vertex.module = module.get();
  rp.vertex.entryPoint = {"vs_main", WGPU_STRLEN};
  rp.primitive.topology = config.primitive() == kTriangles ? WGPUPrimitiveTopology_TriangleList : kTriangleStrip;
  rp.primitive.frontFace = WGPUFrontFace_CCW;
  // With culling off, test geometry shows whichever way it winds.
  rp.primitive.cullMode = WGPUCullMode_None;
  rp.multisample.count = 1;
  rp.multisample.mask = 0xFFFFFFFFu;
  rp.fragment = &fragment;
  auto pipeline = gfx::Ref<WGPURenderPipeline>::adopt(wgpu().DeviceCreateRenderPipeline(device, &rp));
  *error = pop_scope();
  if (!error->empty()) return {};

  UniformBuilder builder;
  // A reference into the builder's own storage; it stays valid because write is not called again
  // here.
  const std::vector<uint8_t>& ubytes = builder.write(info, state, bound);
  auto vbuf = make_buffer(WGPUBufferUsage_Storage, in.vertices.data(), in.vertices.size());
  auto abuf = make_buffer(WGPUBufferUsage_Storage, in.arrays.data(), in.arrays.size());
  auto ubuf = make_buffer(WGPUBufferUsage_Uniform, ubytes.data(), ubytes.size());
  auto imm = make_buffer(WGPUBufferUsage_Uniform, &in.immediates, sizeof in.immediates);
  // These sizes repeat the rounding of make_buffer and must change with it: 20 bytes of vertices
  // are bound as 32.
  auto group0 = make_group(layout0.get(), {buffer_binding(0, vbuf.get(), std::max<size_t>(16, (in.vertices.size() + 15) / 16 * 16)),
                                           buffer_binding(1, abuf.get(), std::max<size_t>(16, (in.arrays.size() + 15) / 16 * 16))});
  auto group1 = make_group(layout1.get(), {buffer_binding(0, ubuf.get(), ubytes.size())});
  std::vector<WGPUBindGroupEntry> texture_bindings;
  for (uint32_t n = 0; n < 8; ++n) {
    if (!(info.samplers_used & (1u << n))) continue;
    WGPUBindGroupEntry t{};
    t.binding = 2 * n;
    t.textureView = in.maps[n].view;
    texture_bindings.push_back(t);
    WGPUBindGroupEntry s{};
    s.binding = 2 * n + 1;
    s.sampler = in.maps[n].sampler;
    texture_bindings.push_back(s);
  }
  auto group2 = make_group(layout2.get(), texture_bindings);
  auto group3 = make_group(layout3.get(), {buffer_binding(0, imm.get(), sizeof in.immediates)});

  WGPUTextureDescriptor td{};
  // RenderAttachment is for the pass, CopySrc for the read-back.
  td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {width, height, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  auto texture = gfx::Ref<WGPUTexture>::adopt(wgpu().DeviceCreateTexture(device, &td));
  auto view = gfx::Ref<WGPUTextureView>::adopt(wgpu().TextureCreateView(texture.get(), nullptr));
  WGPURenderPassColorAttachment color{};
  color.view = view.get();
  // A 2D attachment must carry the undefined value; the zero left by the initialiser would be
  // rejected.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {clear[0], clear[1], clear[2], clear[3]};
  WGPURenderPassDescriptor pass_desc{};
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &color;
  // The second scope takes in recording and submission, since errors in recorded commands only
  // surface when the encoder is finished.
  push_scope();
  WGPUCommandEncoder enc = wgpu().DeviceCreateCommandEncoder(device, nullptr);
  WGPURenderPassEncoder pass = wgpu().CommandEncoderBeginRenderPass(enc, &pass_desc);
  wgpu().RenderPassEncoderSetPipeline(pass, pipeline.get());
  WGPUBindGroup groups[4] = {group0.get(), group1.get(), group2.get(), group3.get()};
  for (uint32_t g = 0; g < 4; ++g) wgpu().RenderPassEncoderSetBindGroup(pass, g, groups[g], 0, nullptr);
  wgpu().RenderPassEncoderDraw(pass, in.vertex_count, in.instance_count, 0, 0);
  // The pass must end before submit finishes the encoder, otherwise the command buffer is invalid.
  wgpu().RenderPassEncoderEnd(pass);
  wgpu().RenderPassEncoderRelease(pass);
  submit(enc);
  *error = pop_scope();
  if (!error->empty()) return {};
  // The draw is already on the queue, so a copy submitted now sees its pixels.
  return gpu::test_support::read_texture(texture.get(), width, height);
}

}  // namespace corvane::gx::testing
