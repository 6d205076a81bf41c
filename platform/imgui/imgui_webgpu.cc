// Our WebGPU renderer for Dear ImGui: vertices pulled from a storage buffer, one pipeline in the
// surface format, the font atlas as one texture. `webgpu_draw` runs on the render worker and owns
// the buffers it grows; everything else runs on the main thread while the worker is idle.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/handle.h"
#include "platform/gpu/context.h"
#include "platform/gpu/single_target_pipeline.h"
#include "platform/imgui/renderers.h"

namespace corvane::imgui::detail {
namespace {

using gfx::Ref;
using gfx::wx;
namespace wg = gfx::wg;
const webgpu::Api& w() { return webgpu::api(); }

// Five words per ImDrawVert: position, uv, packed colour. Pulling them from a storage buffer
// keeps the pipeline free of vertex-format tables.
const char* kShader = R"(
struct U { scale : vec2f, translate : vec2f };
@group(0) @binding(0) var<uniform> u : U;
@group(0) @binding(1) var<storage, read> verts : array<u32>;
@group(0) @binding(2) var font_sampler : sampler;
@group(0) @binding(3) var font : texture_2d<f32>;
struct VO { @builtin(position) pos : vec4f, @location(0) uv : vec2f, @location(1) color : vec4f };
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VO {
  let b = i * 5u;
  let p = vec2f(bitcast<f32>(verts[b]), bitcast<f32>(verts[b + 1u]));
  var o : VO;
  o.pos = vec4f(p * u.scale + u.translate, 0.0, 1.0);
  o.uv = vec2f(bitcast<f32>(verts[b + 2u]), bitcast<f32>(verts[b + 3u]));
  o.color = unpack4x8unorm(verts[b + 4u]);
  return o;
}
@fragment fn fs_main(in : VO) -> @location(0) vec4f {
  return in.color * textureSample(font, font_sampler, in.uv);
}
)";
// The shader steps five 32-bit words per vertex (5 * 4 = 20 bytes) and the index buffer is bound
// as Uint16, so an ImGui configuration that changes either size has to stop the build here.
static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == 2);

// Everything the renderer holds on the device. webgpu_create fills the layout, pipeline, font,
// sampler and uniform; the vertex and index buffers, their capacities and the bind group stay
// empty until webgpu_draw needs them. A null pipeline makes webgpu_draw return at once.
struct State {
  Ref<WGPUBindGroupLayout> layout;
  WGPURenderPipeline pipeline = nullptr;
  Ref<WGPUTexture> font;
  Ref<WGPUTextureView> font_view;
  Ref<WGPUSampler> sampler;
  Ref<WGPUBuffer> uniform, vertices, indices;  // render worker only after creation
  uint64_t vertex_capacity = 0, index_capacity = 0;
  Ref<WGPUBindGroup> group;
};
State g;

// CopyDst is added for every caller because these buffers are filled with QueueWriteBuffer, which
// requires that usage.
Ref<WGPUBuffer> buffer(const char* label, uint64_t size, WGPUFlags usage) {
  WGPUBufferDescriptor d{};
  d.label = {label, WGPU_STRLEN};
  d.size = size;
  d.usage = usage | WGPUBufferUsage_CopyDst;
  return Ref<WGPUBuffer>::adopt(w().DeviceCreateBuffer(gpu::context().device, &d));
}

// Copies ImGui's RGBA atlas into a texture through a staging buffer that is mapped from creation,
// so there is no map callback to wait for. On false, whatever was made so far stays in g until the
// next webgpu_create or webgpu_destroy clears it.
bool upload_font() {
  gpu::Context& c = gpu::context();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!pixels || width <= 0 || height <= 0) return false;
  WGPUTextureDescriptor td{};
  td.label = {"ImGui Font Texture", WGPU_STRLEN};
  td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  g.font = Ref<WGPUTexture>::adopt(w().DeviceCreateTexture(c.device, &td));
  if (!g.font) return false;
  g.font_view = Ref<WGPUTextureView>::adopt(w().TextureCreateView(g.font.get(), nullptr));
  // WebGPU wants the rows of a buffer-to-texture copy to start at multiples of 256 bytes. A
  // 500-pixel row has 2000 bytes and gets a pitch of 2048; a 512-pixel row has exactly 2048 and
  // keeps it.
  const uint32_t pitch = (static_cast<uint32_t>(width) * 4 + 255) & ~255u;
  WGPUBufferDescriptor bd{};
  bd.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
  bd.size = uint64_t{pitch} * height;
  bd.mappedAtCreation = 1;
  Ref<WGPUBuffer> staging = Ref<WGPUBuffer>::adopt(w().DeviceCreateBuffer(c.device, &bd));
  auto* dst = static_cast<uint8_t*>(w().BufferGetMappedRange(staging.get(), 0, bd.size));
  if (!dst) return false;
  // Row by row, since the atlas is tightly packed while the staging rows are padded to the pitch.
  for (int y = 0; y < height; ++y) std::memcpy(dst + uint64_t{pitch} * y, pixels + uint64_t{4} * width * y, 4 * width);
  // A buffer that is still mapped may not be used by a submission, so this comes before
  // QueueSubmit.
  w().BufferUnmap(staging.get());
  WGPUCommandEncoder enc = w().DeviceCreateCommandEncoder(c.device, nullptr);
  WGPUTexelCopyBufferInfo src{{0, pitch, static_cast<uint32_t>(height)}, staging.get()};
  WGPUTexelCopyTextureInfo to{g.font.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUExtent3D extent{static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  wx().CommandEncoderCopyBufferToTexture(enc, &src, &to, &extent);
  WGPUCommandBuffer cmd = w().CommandEncoderFinish(enc, nullptr);
  w().QueueSubmit(c.queue, 1, &cmd);
  w().CommandBufferRelease(cmd);
  w().CommandEncoderRelease(enc);
  // ImGui gets the bare view pointer, and g.font_view is what keeps the view alive. webgpu_draw
  // binds that view for all commands and does not look at a command's own texture id.
  ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(g.font_view.get()));
  return true;
}

// Grows by half beyond the need, with a floor of 64 KiB, so slowly rising counts do not reallocate
// every frame: a need of 50002 bytes gives 75003, rounded up to 75004. Old contents are not
// carried over, as webgpu_draw rewrites both buffers in full. A null buffer is created again even
// if the capacity would do.
void ensure_capacity(Ref<WGPUBuffer>& b, uint64_t& capacity, uint64_t need, const char* label, WGPUFlags usage) {
  if (need <= capacity && b) return;
  capacity = std::max<uint64_t>(need + need / 2, 64 * 1024);
  capacity = (capacity + 3) & ~uint64_t{3};
  b = buffer(label, capacity, usage);
  g.group.reset();  // it names the old vertex buffer
}

}  // namespace

// Starts from an empty state, so calling it again replaces the earlier objects. The font comes
// last and only if the pipeline exists; the result is true only when both succeeded.
bool webgpu_create() {
  webgpu_destroy();
  gpu::Context& c = gpu::context();
  if (!c.device || !gfx::wx_ready()) return false;
  // Binding numbers, kinds and stages must agree with the declarations in kShader and with the
  // entries webgpu_draw fills in; change all three together.
  wg::BindGroupLayoutEntry e[4]{};
  e[0].binding = 0;
  e[0].visibility = WGPUShaderStage_Vertex;
  e[0].buffer.type = wg::kBufferBindingType_Uniform;
  e[1].binding = 1;
  e[1].visibility = WGPUShaderStage_Vertex;
  e[1].buffer.type = wg::kBufferBindingType_ReadOnlyStorage;
  e[2].binding = 2;
  e[2].visibility = WGPUShaderStage_Fragment;
  e[2].sampler.type = wg::kSamplerBindingType_Filtering;
  e[3].binding = 3;
  e[3].visibility = WGPUShaderStage_Fragment;
  e[3].texture.sampleType = wg::kTextureSampleType_Float;
  e[3].texture.viewDimension = WGPUTextureViewDimension_2D;
  wg::BindGroupLayoutDescriptor ld{nullptr, {"ImGui Bind Group Layout", WGPU_STRLEN}, 4, e};
  g.layout = Ref<WGPUBindGroupLayout>::adopt(webgpu::api().DeviceCreateBindGroupLayout(c.device, &ld));

  WGPUShaderModule module = gpu::create_wgsl_module({}, {kShader, WGPU_STRLEN});
  // Colour: source alpha over; alpha: one over one minus source alpha.
  WGPUBlendState blend{{WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
                       {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}};
  // The target format has to equal that of the pass's colour attachment, or WebGPU rejects the
  // pipeline in that pass.
  g.pipeline = gpu::create_single_target_pipeline({.label = {"ImGui Pipeline", WGPU_STRLEN},
                                                   .module = module,
                                                   .bind_group_layout = g.layout.get(),
                                                   .target_format = c.surface_setup.view_format,
                                                   .blend = &blend});
  // The pipeline keeps what it needs of the module, so our reference can go now.
  w().ShaderModuleRelease(module);

  WGPUSamplerDescriptor sd{};
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  sd.magFilter = sd.minFilter = WGPUFilterMode_Linear;
  sd.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sd.lodMaxClamp = 32;
  sd.maxAnisotropy = 1;
  g.sampler = Ref<WGPUSampler>::adopt(w().DeviceCreateSampler(c.device, &sd));
  // Sixteen bytes: the two vec2f of U, scale and translate.
  g.uniform = buffer("ImGui Uniform Buffer", 16, WGPUBufferUsage_Uniform);
  return g.pipeline && upload_font();
}

void webgpu_destroy() {
  // The pipeline is a raw handle, so it is released by hand before the assignment overwrites it.
  // The fresh State also zeroes the capacities, which makes the next draw create its buffers anew.
  if (g.pipeline) w().RenderPipelineRelease(g.pipeline);
  g = State{};
}

// Joins all lists into one vertex and one index buffer, writes them and the projection to the
// queue, then records one indexed draw per visible command. The lists are walked in the same order
// for the copy and for the draws, since the running offsets depend on it.
void webgpu_draw(WGPURenderPassEncoder pass, const DrawSnapshot& s, uint32_t width, uint32_t height) {
  if (s.lists.empty() || !g.pipeline) return;
  uint64_t vtx = 0, idx = 0;
  for (const ImDrawList* l : s.lists) {
    vtx += l->VtxBuffer.Size;
    idx += l->IdxBuffer.Size;
  }
  if (vtx == 0 || idx == 0) return;
  gpu::Context& c = gpu::context();
  ensure_capacity(g.vertices, g.vertex_capacity, vtx * sizeof(ImDrawVert), "ImGui Vertex Buffer", WGPUBufferUsage_Storage);
  ensure_capacity(g.indices, g.index_capacity, idx * sizeof(ImDrawIdx), "ImGui Index Buffer", WGPUBufferUsage_Index);
  // Queue writes land before this frame's submission and after the previous one's.
  std::vector<uint8_t> vb(vtx * sizeof(ImDrawVert)), ib((idx * sizeof(ImDrawIdx) + 3) & ~size_t{3});
  size_t vo = 0, io = 0;
  for (const ImDrawList* l : s.lists) {
    std::memcpy(vb.data() + vo, l->VtxBuffer.Data, l->VtxBuffer.Size * sizeof(ImDrawVert));
    std::memcpy(ib.data() + io, l->IdxBuffer.Data, l->IdxBuffer.Size * sizeof(ImDrawIdx));
    vo += l->VtxBuffer.Size * sizeof(ImDrawVert);
    io += l->IdxBuffer.Size * sizeof(ImDrawIdx);
  }
  w().QueueWriteBuffer(c.queue, g.vertices.get(), 0, vb.data(), vb.size());
  // The size of a queue write must be a multiple of 4. Three indices take 6 bytes, so 8 are
  // written, the last two zero; the buffer has room because its capacity is a multiple of 4 too.
  // Vertices need no padding at 20 bytes each.
  w().QueueWriteBuffer(c.queue, g.indices.get(), 0, ib.data(), ib.size());
  const float L = s.display_pos.x, T = s.display_pos.y;
  // At least 1, so an empty display does not divide by zero below.
  const float W = std::max(1.0f, s.display_size.x), H = std::max(1.0f, s.display_size.y);
  // Maps ImGui's coordinates to clip space with y flipped. With L = 0 and W = 1280, x = 640 gives
  // 640 * 2 / 1280 - 1 = 0, the centre; y = T gives 1, the top edge.
  const float u[4] = {2.0f / W, -2.0f / H, -1.0f - L * 2.0f / W, 1.0f + T * 2.0f / H};
  w().QueueWriteBuffer(c.queue, g.uniform.get(), 0, u, sizeof u);
  // Built on first use and again after ensure_capacity dropped it; otherwise the group is reused
  // from frame to frame.
  if (!g.group) {
    wg::BindGroupEntry e[4]{};
    e[0].binding = 0;
    e[0].buffer = g.uniform.get();
    e[0].size = 16;
    e[1].binding = 1;
    e[1].buffer = g.vertices.get();
    // The whole capacity rather than this frame's bytes, so the group stays valid when the vertex
    // count changes within it.
    e[1].size = g.vertex_capacity;
    e[2].binding = 2;
    e[2].sampler = g.sampler.get();
    e[3].binding = 3;
    e[3].textureView = g.font_view.get();
    wg::BindGroupDescriptor d{nullptr, {"ImGui Bind Group", WGPU_STRLEN}, g.layout.get(), 4, e};
    g.group = Ref<WGPUBindGroup>::adopt(webgpu::api().DeviceCreateBindGroup(c.device, &d));
  }
  wx().RenderPassEncoderPushDebugGroup(pass, {"Corvane: Dear Imgui", WGPU_STRLEN});
  w().RenderPassEncoderSetPipeline(pass, g.pipeline);
  webgpu::api().RenderPassEncoderSetBindGroup(pass, 0, g.group.get(), 0, nullptr);
  wx().RenderPassEncoderSetIndexBuffer(pass, g.indices.get(), wg::kIndexFormat_Uint16, 0, ib.size());
  wx().RenderPassEncoderSetViewport(pass, 0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1);
  const ImVec2 scale = s.framebuffer_scale;
  // Where the current list starts in the joined buffers. If the first list has 100 vertices and
  // 150 indices, the second draws from index 150 with base vertex 100. The shader's vertex_index
  // already includes the base vertex, so it finds the right words unaided.
  uint32_t vbase = 0, ibase = 0;
  for (const ImDrawList* l : s.lists) {
    for (const ImDrawCmd& cmd : l->CmdBuffer) {
      if (cmd.UserCallback) continue;  // callbacks would run against the live context: not kept in snapshots
      // Clip rectangles are in display coordinates: taking off the display origin and scaling
      // gives target pixels. At scale 2 with L = 0, a span of 10 to 50 becomes 20 to 100. Clamping
      // matters because WebGPU rejects a scissor that reaches outside the attachment.
      const float x0 = std::max(0.0f, (cmd.ClipRect.x - L) * scale.x), y0 = std::max(0.0f, (cmd.ClipRect.y - T) * scale.y);
      const float x1 = std::min(static_cast<float>(width), (cmd.ClipRect.z - L) * scale.x);
      const float y1 = std::min(static_cast<float>(height), (cmd.ClipRect.w - T) * scale.y);
      // Also catches rectangles wholly off the target, whose clamped edges cross, so the unsigned
      // casts below never see a negative width or height.
      if (x1 <= x0 || y1 <= y0) continue;
      wx().RenderPassEncoderSetScissorRect(pass, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                           static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0));
      wx().RenderPassEncoderDrawIndexed(pass, cmd.ElemCount, 1, ibase + cmd.IdxOffset,
                                        static_cast<int32_t>(vbase + cmd.VtxOffset), 0);
    }
    // Advances by the full list even when commands were skipped, because the copy above took every
    // vertex and index.
    vbase += l->VtxBuffer.Size;
    ibase += l->IdxBuffer.Size;
  }
  wx().RenderPassEncoderPopDebugGroup(pass);
}

}  // namespace corvane::imgui::detail
