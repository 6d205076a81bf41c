/*
 * Draws the finished scene into the window surface in two steps, a resample to the output size and
 * a copy between bars, then submits and presents. init_presentation fills the shared state g with
 * pipelines and a uniform buffer, which the recording functions use until shutdown_presentation
 * clears it. present_frame drives one frame: it acquires a surface view, calls
 * record_presentation, submits the encoder, presents, and turns a failure into a request to the
 * main thread. Those requests travel through a window event and an atomic flag that
 * take_new_surface_request reads and clears.
 */
#include "platform/present/present.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "platform/base/injected_faults.h"
#include "platform/base/log.h"
#include "platform/gfx/target_texture.h"
#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gpu/single_target_pipeline.h"
#include "platform/gpu/texture_with_view.h"
#include "platform/window/efb.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"

namespace corvane::gpu {
namespace {

using gfx::Ref;
using gfx::wx;
namespace wg = gfx::wg;

constexpr log::Module kLog{"corvane"};
constexpr log::Module kGpuLog{"corvane::gpu"};
const webgpu::Api& w() { return webgpu::api(); }

// Both shaders follow gpu::kCoveringTriangle (make_module puts it in front).
const char* kXfbShader = R"(
@group(0) @binding(0) var efb_sampler : sampler;
@group(0) @binding(1) var efb_texture : texture_2d<f32>;
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut { return covering_triangle(i); }
@fragment fn fs_opaque(in : VertexOut) -> @location(0) vec4f {
  return vec4f(textureSample(efb_texture, efb_sampler, in.uv).rgb, 1.0);
}
@fragment fn fs_premultiplied_alpha(in : VertexOut) -> @location(0) vec4f {
  return textureSample(efb_texture, efb_sampler, in.uv);
}
)";

// Sampler modes of the resample shader: the presentation samples bilinearly; the area filter
// stays selectable in the shader.
constexpr uint32_t kSampleBilinear = 0;

// In mode 1 an output pixel averages the source texels under it, each weighted by the overlapped
// area. Along one axis with 3 source texels and 2 output pixels, pixel 0 spans 0 to 1.5, so texel
// 0 weighs 1 and texel 1 weighs 0.5, and the sum is divided by 1.5. The loops stop after 16 texels
// per axis, which bounds the cost of strong shrinking.
const char* kResampleShader = R"(
struct U { sampler_mode : u32, frame_width : f32, frame_height : f32, pad : u32 };
@group(0) @binding(0) var<uniform> u : U;
@group(0) @binding(1) var src_sampler : sampler;
@group(0) @binding(2) var src : texture_2d<f32>;
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut { return covering_triangle(i); }
@fragment fn fs_main(in : VertexOut) -> @location(0) vec4f {
  let bilinear = textureSample(src, src_sampler, in.uv).rgb;
  if (u.sampler_mode != 1u) { return vec4f(bilinear, 1.0); }
  // Area filter: every source pixel weighted by how much of it this output pixel covers.
  let T = max(vec2f(u.frame_width, u.frame_height), vec2f(1.0, 1.0));
  let S = vec2f(textureDimensions(src));
  let lo = clamp((in.position.xy - 0.5) / T, vec2f(0.0), vec2f(1.0)) * S;
  let hi = clamp((in.position.xy + 0.5) / T, vec2f(0.0), vec2f(1.0)) * S;
  let first = vec2i(floor(lo));
  let last = vec2i(ceil(hi));
  let top = vec2i(S) - vec2i(1, 1);
  var sum = vec3f(0.0);
  var total = 0.0;
  for (var j = first.y; j < min(last.y, first.y + 16); j = j + 1) {
    let wy = max(min(hi.y, f32(j + 1)) - max(lo.y, f32(j)), 0.0);
    for (var i = first.x; i < min(last.x, first.x + 16); i = i + 1) {
      let wx = max(min(hi.x, f32(i + 1)) - max(lo.x, f32(i)), 0.0);
      let texel = textureLoad(src, clamp(vec2i(i, j), vec2i(0, 0), top), 0).rgb;
      sum = sum + texel * (wx * wy);
      total = total + wx * wy;
    }
  }
  return vec4f(sum / max(total, 0.000001), 1.0);
}
)";

// The Ref members release themselves when the state is reset; the three pipelines are raw handles
// that shutdown_presentation must release by hand first.
struct State {
  Ref<WGPUBindGroupLayout> xfb_layout, resample_layout;
  WGPURenderPipeline xfb = nullptr, xfb_premultiplied = nullptr, resample = nullptr;
  Ref<WGPUBuffer> uniform;
  gfx::TextureWithSampler crop, resampled;
  uint32_t format = 0;
};
State g;
// Set where presenting fails and taken on the main thread, hence atomic.
std::atomic<bool> g_new_surface{false};
InjectedFaults g_module_failures;

WGPUShaderModule make_module(const char* label, const char* code) {
  // An injected failure compiles text that is not WGSL, as a driver that cannot build the
  // presentation would fail.
  const std::string text = g_module_failures.take() ? "injected failure" : std::string(kCoveringTriangle) + code;
  // WGPU_STRLEN marks the label as null-terminated, while the code goes with an explicit size. The
  // string is local, so its text is valid only during this call.
  return create_wgsl_module({label, WGPU_STRLEN}, {text.data(), text.size()});
}

// The target format is fixed here to the view format, and a pipeline may only draw into
// attachments of its own format. The resampled target and the surface view must therefore both use
// it, and a changed view format needs new pipelines. A null blend overwrites the target.
WGPURenderPipeline make_pipeline(const char* label, WGPUShaderModule module, const char* fs, WGPUBindGroupLayout layout,
                                 const WGPUBlendState* blend) {
  return create_single_target_pipeline({.label = {label, WGPU_STRLEN},
                                        .module = module,
                                        .fragment_entry = fs,
                                        .bind_group_layout = layout,
                                        .target_format = context().surface_setup.view_format,
                                        .blend = blend});
}

// The caller fills in exactly one of the buffer, sampler or texture parts; the others stay zeroed,
// meaning unused. Fragment visibility is enough because the vertex stage reads only the vertex
// index.
wg::BindGroupLayoutEntry fragment_entry(uint32_t binding) {
  wg::BindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Fragment;
  return e;
}

gfx::TextureWithSampler create_render_texture(uint32_t width, uint32_t height, uint32_t format) {
  if (width == 0 || height == 0)
    log::fatal(kGpuLog, "Invalid render texture size! {}x{}, multisampled {}, format {}", width, height, false, format);
  // The targets serve several roles: the crop is a copy destination and is then sampled, the
  // resampled image is drawn into and then sampled. WebGPU rejects a use that was not declared at
  // creation.
  gfx::TextureWithSampler t = gfx::make_texture("Render texture", width, height, format,
                                                WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                                                    WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
  t.sampler = Ref<WGPUSampler>::adopt(create_target_sampler(nullptr));
  return t;
}

// The factory captures the parameters by reference, so it may only run during this call.
void ensure_target(gfx::TextureWithSampler& t, uint32_t width, uint32_t height, uint32_t format) {
  gfx::ensure_target(t, width, height, format, [&] { return create_render_texture(width, height, format); });
}

// A multisampled texture cannot be bound as the shader's texture_2d, so with a sample count of 4,
// for example, the resolved image is read; with 1 the colour target is read directly.
const RenderTarget& presented_source() {
  Context& c = context();
  return c.surface_setup.sample_count > 1 ? c.resolve : c.color;
}

// Opens a pass with one colour attachment and no depth. The caller must end and release the pass
// before opening another on the same encoder. The clear value matters only when load is the clear
// operation.
void begin_fullscreen_pass(WGPUCommandEncoder encoder, WGPUTextureView view, const char* label, uint32_t load,
                           WGPURenderPassEncoder* out) {
  WGPURenderPassColorAttachment color{};
  color.view = view;
  // A 2D view has no depth slices, and WebGPU demands the undefined marker here rather than 0.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = load;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor d{};
  d.label = {label, WGPU_STRLEN};
  d.colorAttachmentCount = 1;
  d.colorAttachments = &color;
  *out = w().CommandEncoderBeginRenderPass(encoder, &d);
}

// The entries are read during the call, so callers can keep them on the stack. The result is owned
// by the returned Ref; once set on a pass, the encoder keeps the group alive, so the Ref may go
// before submission.
Ref<WGPUBindGroup> bind_group(WGPUBindGroupLayout layout, const wg::BindGroupEntry* entries, size_t count) {
  wg::BindGroupDescriptor d{};
  d.layout = layout;
  d.entryCount = count;
  d.entries = entries;
  return Ref<WGPUBindGroup>::adopt(webgpu::api().DeviceCreateBindGroup(context().device, &d));
}

// Resamples the displayed part of the scene to the output size; returns the target drawn.
const gfx::TextureWithSampler* resample_pass(WGPUCommandEncoder encoder, const FittedViewport& v) {
  // While the worker runs, only its thread may come here, since the queue write below must keep
  // its order with the worker's submissions. With no worker running, any thread passes.
  if (!gfx::render_worker::is_worker_thread() && gfx::render_worker::instance().running())
    log::fatal(kGpuLog, "Present resample queue write must run on the render worker");
  const RenderTarget& src = presented_source();
  const uint32_t format = context().surface_setup.view_format;
  const WGPUExtent3D shown = efb_display_extent();
  WGPUTextureView source_view = src.view;
  WGPUSampler source_sampler = src.sampler;
  // When only part of the source is displayed, that part is copied out first from the top left
  // corner. The shader samples uv 0 to 1 over a whole texture, and the crop also keeps the
  // bilinear filter from blending in texels outside the displayed part.
  if (shown.width != src.width || shown.height != src.height) {
    ensure_target(g.crop, shown.width, shown.height, format);
    WGPUTexelCopyTextureInfo from{src.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyTextureInfo to{g.crop.texture.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    // Copies are not allowed inside a render pass, so this must be recorded before the pass below
    // begins.
    wx().CommandEncoderCopyTextureToTexture(encoder, &from, &to, &shown);
    source_view = g.crop.view.get();
    source_sampler = g.crop.sampler.get();
  }
  // The output is rounded to whole pixels and is at least 1: a width of 1439.6 gives 1440, and 0.3
  // gives 1.
  const uint32_t ow = std::max(1u, static_cast<uint32_t>(std::lround(std::max(1.0f, v.width))));
  const uint32_t oh = std::max(1u, static_cast<uint32_t>(std::lround(std::max(1.0f, v.height))));
  ensure_target(g.resampled, ow, oh, format);
  // Must match the shader's struct U field by field: four 4-byte values, 16 bytes, the same size
  // as the buffer and its binding.
  struct {
    uint32_t mode;
    float width, height;
    uint32_t pad;
  } u{kSampleBilinear, static_cast<float>(ow), static_cast<float>(oh), 0};
  // The write takes effect before the next submit, not at this point of the encoder. Two resample
  // passes recorded into one command buffer would both see the last values written, so one buffer
  // serves one resample per submit.
  w().QueueWriteBuffer(context().queue, g.uniform.get(), 0, &u, sizeof u);
  wg::BindGroupEntry e[3]{};
  e[0].binding = 0;
  e[0].buffer = g.uniform.get();
  e[0].size = 16;
  e[1].binding = 1;
  e[1].sampler = source_sampler;
  e[2].binding = 2;
  e[2].textureView = source_view;
  Ref<WGPUBindGroup> group = bind_group(g.resample_layout.get(), e, 3);
  WGPURenderPassEncoder pass;
  begin_fullscreen_pass(encoder, g.resampled.view.get(), "Present resample render pass", WGPULoadOp_Clear, &pass);
  w().RenderPassEncoderSetPipeline(pass, g.resample);
  webgpu::api().RenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
  wx().RenderPassEncoderSetViewport(pass, 0, 0, static_cast<float>(ow), static_cast<float>(oh), 0, 1);
  // Three vertices make the single triangle that covers the whole target; no vertex buffer is
  // needed.
  w().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  return &g.resampled;
}

// Holds no state of its own: each call reads the current context or window, so the one instance
// stays usable when the context's surface is replaced.
class WindowSurface final : public SurfaceTarget {
 public:
  bool exists() override { return context().surface != nullptr; }
  bool presentable() override { return window::is_presentable(); }
  // Fills the outputs for SuccessOptimal alone. A suboptimal texture is adopted and released again
  // on return without a view, so that frame is skipped and present_frame asks for a reconfigure
  // instead.
  uint32_t acquire(Ref<WGPUTextureView>* view, uint32_t* width, uint32_t* height) override {
    WGPUSurfaceTexture st{};
    w().SurfaceGetCurrentTexture(context().surface, &st);
    Ref<WGPUTexture> texture = Ref<WGPUTexture>::adopt(st.texture);
    if (st.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal && texture) {
      *view = Ref<WGPUTextureView>::adopt(w().TextureCreateView(texture.get(), nullptr));
      *width = w().TextureGetWidth(texture.get());
      *height = w().TextureGetHeight(texture.get());
    }
    return st.status;
  }
  // This Dawn's present returns nothing: a failure shows up as an error of the device.
  bool present() override {
    const std::optional<std::string> error = first_error_of([] { w().SurfacePresent(context().surface); });
    if (error) log::warn(kLog, "Surface present error: {}", *error);
    return !error;
  }
  void request_reconfigure() override { window::push_user_event(1); }
  void request_new_surface() override {
    // The flag is set before the event is pushed, so whoever handles the event already finds the
    // request.
    g_new_surface.store(true);
    window::push_user_event(1);
  }
};

}  // namespace

// Works in two error-checked stages, layouts and modules first, pipelines and buffer second, and
// runs the second only if the first reported nothing. It needs the device and the extra WebGPU
// functions, and returns false at once without them.
bool init_presentation() {
  Context& c = context();
  if (!c.device || !gfx::wx_ready()) return false;
  g.format = c.surface_setup.view_format;
  WGPUShaderModule xfb = nullptr, resample = nullptr;
  std::optional<std::string> error = first_error_of([&] {
    wg::BindGroupLayoutEntry xe[2] = {fragment_entry(0), fragment_entry(1)};
    // The binding types and numbers must agree with the shader declarations: here sampler 0 and
    // texture 1, and for the resample uniform 0, sampler 1 and texture 2.
    xe[0].sampler.type = wg::kSamplerBindingType_Filtering;
    xe[1].texture.sampleType = wg::kTextureSampleType_Float;
    xe[1].texture.viewDimension = WGPUTextureViewDimension_2D;
    wg::BindGroupLayoutDescriptor xd{nullptr, {"XFB Copy Bind Group Layout", WGPU_STRLEN}, 2, xe};
    g.xfb_layout = Ref<WGPUBindGroupLayout>::adopt(webgpu::api().DeviceCreateBindGroupLayout(c.device, &xd));
    wg::BindGroupLayoutEntry re[3] = {fragment_entry(0), fragment_entry(1), fragment_entry(2)};
    re[0].buffer.type = wg::kBufferBindingType_Uniform;
    re[1].sampler.type = wg::kSamplerBindingType_Filtering;
    re[2].texture.sampleType = wg::kTextureSampleType_Float;
    re[2].texture.viewDimension = WGPUTextureViewDimension_2D;
    wg::BindGroupLayoutDescriptor rd{nullptr, {"Present Resample Bind Group Layout", WGPU_STRLEN}, 3, re};
    g.resample_layout = Ref<WGPUBindGroupLayout>::adopt(webgpu::api().DeviceCreateBindGroupLayout(c.device, &rd));
    xfb = make_module("XFB Copy Module", kXfbShader);
    resample = make_module("Present Resample Module", kResampleShader);
  });
  // Pipelines only from modules that compiled: a device without validation does not refuse a
  // pipeline of a broken module, it fails inside Dawn.
  if (!error)
    error = first_error_of([&] {
      g.xfb = make_pipeline("XFB Copy Pipeline", xfb, "fs_opaque", g.xfb_layout.get(), nullptr);
      // Colour and alpha: one, one minus source alpha (the image carries premultiplied alpha).
      const WGPUBlendState premultiplied{
          {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha},
          {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}};
      g.xfb_premultiplied = make_pipeline("XFB Premultiplied Alpha Copy Pipeline", xfb, "fs_premultiplied_alpha",
                                          g.xfb_layout.get(), &premultiplied);
      g.resample = make_pipeline("Present Resample Pipeline", resample, "fs_main", g.resample_layout.get(), nullptr);
      WGPUBufferDescriptor bd{};
      bd.label = {"Present Resample Uniform Buffer", WGPU_STRLEN};
      bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
      bd.size = 16;
      g.uniform = Ref<WGPUBuffer>::adopt(w().DeviceCreateBuffer(c.device, &bd));
    });
  // Released on success and on failure alike: pipelines hold what they need of their modules, and
  // these raw handles have no other owner.
  if (xfb) w().ShaderModuleRelease(xfb);
  if (resample) w().ShaderModuleRelease(resample);
  if (error) log::error(kGpuLog, "Presentation pipelines: {}", *error);
  // A null handle counts as failure even when no error was reported.
  return !error && g.xfb && g.xfb_premultiplied && g.resample && g.uniform;
}

// Declared for tests in platform/present/testing/faults.h.
void inject_presentation_pipeline_failures(uint32_t count) { g_module_failures.set(count); }

// Null checks let this run on a state that was only partly filled by a failed init. Resetting g
// afterwards drops the Ref members and nulls the pipelines, so a second call does nothing.
void shutdown_presentation() {
  if (g.xfb) w().RenderPipelineRelease(g.xfb);
  if (g.xfb_premultiplied) w().RenderPipelineRelease(g.xfb_premultiplied);
  if (g.resample) w().RenderPipelineRelease(g.resample);
  g = State{};
}

WGPUExtent3D efb_display_extent() {
  const RenderTarget& src = presented_source();
  const auto shown = gfx::scale_to_efb(src.width, src.height);
  // Capped at the source size so that the crop copy never reads past the texture, and kept at 1 or
  // more because a zero-sized target is fatal.
  return {std::max(1u, std::min(shown.first, src.width)), std::max(1u, std::min(shown.second, src.height)), 1};
}

// The order is fixed: the resample pass must be finished before the surface pass samples its
// result, and the overlay comes last to lie on top. An empty viewport skips the image, but the
// target is still cleared and the overlay still drawn.
void record_presentation(WGPUCommandEncoder encoder, WGPUTextureView target, uint32_t tw, uint32_t th,
                         const FittedViewport& v, const Overlay& overlay) {
  const gfx::TextureWithSampler* image = v.width > 0 && v.height > 0 ? resample_pass(encoder, v) : nullptr;
  WGPURenderPassEncoder pass;
  // The clear covers the whole target, so whatever the image leaves uncovered becomes the bars.
  begin_fullscreen_pass(encoder, target, "EFB copy render pass", WGPULoadOp_Clear, &pass);
  if (image) {
    wg::BindGroupEntry e[2]{};
    e[0].binding = 0;
    e[0].sampler = image->sampler.get();
    e[1].binding = 1;
    e[1].textureView = image->view.get();
    Ref<WGPUBindGroup> group = bind_group(g.xfb_layout.get(), e, 2);
    // Clamped to the size of the acquired texture, which may differ from the size the viewport was
    // fitted to; WebGPU rejects a scissor reaching outside the attachment.
    const PixelRect s = scissor_covering(v, tw, th);
    // Empty when the picture lies outside the surface: with v.x = 240 and a target 200 wide, both
    // x edges clamp to 200 and nothing is drawn.
    if (s.width && s.height) {
      w().RenderPassEncoderSetPipeline(pass, g.xfb);
      webgpu::api().RenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
      wx().RenderPassEncoderSetViewport(pass, v.x, v.y, v.width, v.height, 0, 1);
      wx().RenderPassEncoderSetScissorRect(pass, s.x, s.y, s.width, s.height);
      w().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
    }
  }
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  if (overlay) {
    // Loads instead of clearing, to keep the image just drawn. A pass of its own also starts
    // without the image's scissor, so the overlay can reach the bars.
    begin_fullscreen_pass(encoder, target, "ImGui render pass", WGPULoadOp_Load, &pass);
    wx().RenderPassEncoderSetViewport(pass, 0, 0, static_cast<float>(tw), static_cast<float>(th), 0, 1);
    overlay(pass, tw, th);
    w().RenderPassEncoderEnd(pass);
    w().RenderPassEncoderRelease(pass);
  }
}

// Takes ownership of the encoder and the callbacks. Every path through here ends by running the
// callbacks in order, whether the frame was shown, skipped or the device was lost.
void present_frame(SurfaceTarget& surface, Ref<WGPUCommandEncoder> encoder, std::vector<std::function<void()>> callbacks,
                   const FittedViewport& viewport, const Overlay& overlay) {
  // A lost device presents nothing and is asked nothing (see Context::lost).
  if (lost()) {
    for (auto& cb : callbacks) cb();
    return;
  }
  // Starts as the Error status, which stands when nothing could be acquired.
  uint32_t status = 6u;
  Ref<WGPUTextureView> view;
  uint32_t width = 0, height = 0;
  const bool presentable = surface.presentable();
  // An unpresentable window is not asked for a texture, so view stays null and the drawing below
  // is skipped.
  if (presentable && surface.exists()) status = surface.acquire(&view, &width, &height);
  bool to_present = false;
  if (view && encoder) {
    record_presentation(encoder.get(), view.get(), width, height, viewport, overlay);
    to_present = true;
  } else if (surface.exists() || !context().headless) {
    // Headless without a surface, the frame is only drawn: nothing was meant to be shown.
    log::info(kLog, "Skipping present; window not presentable");
  }
  // Submitted even without a view: the encoder may already hold the frame's scene work, which must
  // still reach the GPU.
  if (encoder) {
    WGPUCommandBufferDescriptor cd{};
    cd.label = {"Redraw command buffer", WGPU_STRLEN};
    WGPUCommandBuffer cmd = w().CommandEncoderFinish(encoder.get(), &cd);
    if (cmd) {
      // Must come before present, which shows what the submitted commands drew into the surface
      // texture.
      w().QueueSubmit(context().queue, 1, &cmd);
      w().CommandBufferRelease(cmd);
    }
  }
  if (to_present && surface.exists()) {
    // Presentability is asked again because the window may have changed since the texture was
    // acquired. If it has, present is not called and a new surface is requested, just as when
    // present fails.
    if (!surface.presentable() || !surface.present()) {
      log::warn(kLog, "Surface present failed");
      surface.request_new_surface();
    }
  } else if (!to_present && surface.exists()) {
    // Reached only when nothing was recorded for the surface. A timeout just skips this frame and
    // leaves the surface as it is; an unpresentable window yields Drop whatever the status says.
    switch (surface_action(status, presentable)) {
      case SurfaceAction::Reconfigure:
        log::info(kLog, "Surface texture is {}, reconfiguring swapchain", surface_status_name(status));
        surface.request_reconfigure();
        break;
      case SurfaceAction::TimedOut:
        log::warn(kLog, "Surface texture acquisition timed out");
        break;
      case SurfaceAction::Release:
        log::warn(kLog, "Surface texture is {}, releasing surface", surface_status_name(status));
        surface.request_new_surface();
        break;
      case SurfaceAction::Drop:
        log::warn(kLog, "Surface texture is {}, dropping surface", surface_status_name(status));
        surface.request_new_surface();
        break;
      // Status 1 gets here only if the view or the encoder was missing. An unknown status logs an
      // empty name.
      case SurfaceAction::Present:
      case SurfaceAction::Fail:
        log::error(kLog, "Failed to get surface texture: {}", surface_status_name(status));
        break;
    }
  }
  for (auto& cb : callbacks) cb();
}

SurfaceTarget& window_surface() {
  static WindowSurface surface;
  return surface;
}

// The viewport and overlay are held by value because the callback runs later, after the caller's
// own copies may be gone. The encoder and callbacks are moved on, leaving present_frame their sole
// owner.
gfx::PresentCallback make_present_callback(FittedViewport viewport, Overlay overlay) {
  return [viewport, overlay = std::move(overlay)](Ref<WGPUCommandEncoder> encoder, std::vector<std::function<void()>> callbacks) {
    present_frame(window_surface(), std::move(encoder), std::move(callbacks), viewport, overlay);
  };
}

// Reading and clearing are one atomic step, so a request arriving meanwhile is kept for the next
// call. Several requests before a call count as one.
bool take_new_surface_request() { return g_new_surface.exchange(false); }

}  // namespace corvane::gpu
