/*
 * Replays a recorded frame into a WebGPU command encoder, one op at a time. execute_op first
 * copies the staging data the op needs, then runs its pass or its task. A pass sets its
 * attachments and shared bind groups and walks its commands, with draws and clears dispatched
 * through function pointers stored in them; copies and snapshots of the result follow once it has
 * ended. The packet remembers how much has been copied, so ops must run in recorded order.
 */
#include "platform/gfx/execute.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

#include "platform/gfx/bind_cache.h"
#include "platform/gfx/encoder_tasks.h"
#include "platform/gfx/recording_state.h"
#include "platform/gfx/services.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"

namespace corvane::gfx {
namespace {

using detail::kLog;

// Used for comparison alone and holds no reference.
WGPURenderPipeline g_last_pipeline = nullptr;  // worker only: the pipeline bound last in this pass
// Atomic so that dropped_draw_count can be called from other threads while the worker draws.
std::atomic<uint64_t> g_dropped_draws{0};
// Each warning is logged once per process, so a fault that repeats every frame does not flood the
// log.
std::atomic<bool> g_warned_bind_group{false}, g_warned_depth_copy{false}, g_warned_blit{false};

const webgpu::Api& w() { return webgpu::api(); }

// An explicitly recorded load op wins; 0 means none was recorded, and the clear flag then decides
// between clearing and loading.
uint32_t derive_load(uint32_t recorded, uint8_t clear) {
  if (recorded != 0) return recorded;
  return clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
}

// op.used holds running totals for the frame and packet.copied what earlier ops already moved, so
// just the difference is copied. An op that adds nothing returns before any buffer is looked up.
void staging_copies(WGPUCommandEncoder encoder, FramePacket& packet, const FrameOp& op) {
  bool any = op.uploads.size() > packet.uploads_executed;
  for (uint32_t i = 0; i < 4; ++i) any = any || op.used[i] > packet.copied[i];
  if (!any) return;
  const SharedResources& r = shared_resources();
  // This order must match the slice numbering used by op.used, kSliceOffset and kSliceSize.
  WGPUBuffer targets[4] = {r.vertex.get(), r.uniform.get(), r.index.get(), r.storage.get()};
  WGPUBuffer staging = staging_buffer(static_cast<uint32_t>(packet.staging_index));
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t u = op.used[i], c = packet.copied[i];
    if (u <= c) continue;
    // WebGPU buffer copies need offsets and sizes in multiples of 4, so the range is widened. With
    // 10 bytes copied and 21 used, bytes 8 to 24 are copied.
    const uint64_t from = c & ~uint64_t{3};
    const uint64_t to = std::min<uint64_t>((u + 3) & ~uint64_t{3}, kSliceSize[i]);
    wx().CommandEncoderCopyBufferToBuffer(encoder, staging, kSliceOffset[i] + from, targets[i], from, to - from);
    // Stores the exact total, not the rounded one. After 21 the next copy starts at 20, which
    // picks up bytes written later into the same word.
    packet.copied[i] = static_cast<uint32_t>(u);
  }
  for (uint64_t n = packet.uploads_executed; n < op.uploads.size(); ++n) {
    TextureUpload& up = *op.uploads[n];
    WGPUTexelCopyBufferInfo src{};
    src.layout.bytesPerRow = upload_pitch(up.row_bytes);
    src.layout.rowsPerImage = up.rows;
    // Bytes carried by the upload itself go into a buffer of their own, created already mapped.
    // The CPU copy is freed afterwards.
    if (!up.own_buffer && !up.own_bytes.empty()) {
      WGPUBufferDescriptor d{};
      d.label = {"Overflow Texture Upload Buffer", WGPU_STRLEN};
      d.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
      d.size = up.own_bytes.size();
      d.mappedAtCreation = 1;
      up.own_buffer = Ref<WGPUBuffer>::adopt(w().DeviceCreateBuffer(gpu::context().device, &d));
      if (void* p = up.own_buffer ? w().BufferGetMappedRange(up.own_buffer.get(), 0, d.size) : nullptr)
        std::memcpy(p, up.own_bytes.data(), up.own_bytes.size());
      // A buffer must be unmapped before a submitted command may use it.
      if (up.own_buffer) w().BufferUnmap(up.own_buffer.get());
      up.own_bytes.clear();
      up.own_bytes.shrink_to_fit();
    }
    if (up.own_buffer) {
      src.buffer = up.own_buffer.get();
      // Here the offset counts from the start of the upload's own buffer; in the other branch it
      // is relative to the upload slice within staging.
      src.layout.offset = up.staging_offset;
    } else {
      src.buffer = staging;
      src.layout.offset = kSliceOffset[kUploadSlice] + up.staging_offset;
    }
    WGPUTexelCopyTextureInfo dst{up.texture.get(), up.mip_level, up.origin, up.aspect};
    // An upload without a source buffer or texture is passed over but still counts as executed, so
    // it is not tried again.
    if (src.buffer && dst.texture) wx().CommandEncoderCopyBufferToTexture(encoder, &src, &dst, &up.size);
  }
  packet.upload_bytes_seen = op.used[kUploadSlice];
  packet.uploads_executed = op.uploads.size();
}

void copy_texture(WGPUCommandEncoder encoder, WGPUTexture from, uint32_t x, uint32_t y, WGPUTexture to,
                  uint32_t dx, uint32_t dy, uint32_t width, uint32_t height) {
  // Empty sizes are a normal case: efb_copy passes 0 when the destination offset lies outside the
  // texture.
  if (!from || !to || width == 0 || height == 0) return;
  WGPUTexelCopyTextureInfo src{from, 0, {x, y, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyTextureInfo dst{to, 0, {dx, dy, 0}, WGPUTextureAspect_All};
  WGPUExtent3D extent{width, height, 1};
  wx().CommandEncoderCopyTextureToTexture(encoder, &src, &dst, &extent);
}

// The pass's EFB-to-texture copy: converted when the copy format has a conversion, blitted when
// it must be resampled, made opaque or change format, else copied texel for texel.
void efb_copy(WGPUCommandEncoder encoder, const RenderPass& p) {
  const TextureRefData& dest = *p.copy_destination;
  const bool depth = is_depth_copy_format(p.copy_format);
  // copy_rect is x, y, width, height.
  const uint32_t cw = static_cast<uint32_t>(p.copy_rect[2]), ch = static_cast<uint32_t>(p.copy_rect[3]);
  const TextureServices& t = texture_services();
  tex_copy_conv::CopyConversion copy;
  copy.copy_format = p.copy_format;
  copy.efb_pixel_format = p.efb_pixel_format;
  copy.source = depth ? p.copy_depth_view.get() : p.copy_color_view.get();
  copy.sample_count = depth ? p.sample_count : 1;  // colour reads the resolved target
  copy.uniform_offset = static_cast<uint32_t>(p.copy_uniform_offset);
  copy.uniform_size = 32;
  copy.destination = p.copy_destination;
  // Any size difference means resampling: a 640x480 rectangle going to a 320x240 texture sets
  // this.
  copy.linear = dest.width != cw || dest.height != ch;
  // Tested first, so a format with a conversion uses it even when sizes differ or the source is
  // depth.
  if (copy_conversion_exists(p.copy_format)) {
    t.convert_copy(encoder, copy);
  } else if (depth) {
    // Depth is never copied as colour: without its conversion the copy is dropped.
    if (!g_warned_depth_copy.exchange(true))
      log::warn(kLog, "EFB depth copy format {:#x} has no conversion on this device; copy dropped", p.copy_format);
  } else if (copy.linear || p.efb_pixel_format != 1 || dest.format != p.colors[0].format) {
    if (t.blit_copy) {
      t.blit_copy(encoder, copy);
    } else if (!g_warned_blit.exchange(true)) {
      log::warn(kLog, "EFB copy needs a format conversion that is not available; copy dropped");
    }
  } else {
    // A destination smaller than the rectangle takes what fits.
    const uint32_t dx = p.copy_dest_x, dy = p.copy_dest_y;
    // Sizes are equal in this branch, so only the offset can cut the copy: 640 wide at offset 16
    // leaves 624. Testing the offset first keeps the unsigned subtraction from wrapping.
    const uint32_t fw = dest.width > dx ? std::min(cw, dest.width - dx) : 0;
    const uint32_t fh = dest.height > dy ? std::min(ch, dest.height - dy) : 0;
    copy_texture(encoder, p.copy_color_texture.get(), p.copy_rect[0], p.copy_rect[1], dest.texture.get(), dx, dy, fw, fh);
  }
}

// Must be called after the render pass has ended, because WebGPU allows no texture copies inside
// one.
void after_pass(WGPUCommandEncoder encoder, const RenderPass& p) {
  const uint32_t W = p.colors[0].width, H = p.colors[0].height;
  if (p.last_pass && texture_services().depth_peek_record)
    texture_services().depth_peek_record(encoder, p.copy_depth_view.get(), W, H, p.sample_count);
  if (p.copy_destination) efb_copy(encoder, p);
  if (p.color_snapshot) copy_texture(encoder, p.copy_color_texture.get(), 0, 0, p.color_snapshot.get(), 0, 0, W, H);
  if (p.depth_snapshot && texture_services().depth_snapshot)
    texture_services().depth_snapshot(encoder, p.copy_depth_view.get(), p.sample_count, p.depth_snapshot.get());
  if (p.normal_snapshot) copy_texture(encoder, p.normals_texture.get(), 0, 0, p.normal_snapshot.get(), 0, 0, W, H);
}

void run_pass(WGPUCommandEncoder encoder, const RenderPass& p, uint32_t op_index) {
  // Also leaves out the copies and snapshots in after_pass.
  if (p.skip) return;
  // The descriptor points into this string, so it has to live until the pass has begun.
  const std::string label = p.name.empty() ? fmt::format("Render pass {}", op_index) : fmt::format("{} {}", p.name, op_index);
  WGPURenderPassColorAttachment colors[8]{};
  for (uint32_t i = 0; i < p.color_count && i < 8; ++i) {
    const ColorAttachment& a = p.colors[i];
    colors[i].view = a.view.get();
    colors[i].resolveTarget = a.resolve_view.get();
    // Required for views that are not 3D; a zero here would count as a slice index.
    colors[i].depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    colors[i].loadOp = derive_load(a.load_op, a.clear);
    colors[i].storeOp = a.store_op;
    colors[i].clearValue = {a.clear_color[0], a.clear_color[1], a.clear_color[2], a.clear_color[3]};
  }
  WGPURenderPassDepthStencilAttachment ds{};
  if (p.depth_view) {
    ds.view = p.depth_view.get();
    // WebGPU wants load and store ops left undefined for an aspect the format lacks, so each
    // aspect is filled in only when present.
    if (p.has_depth) {
      ds.depthLoadOp = derive_load(p.depth_load_op, p.depth_clear);
      ds.depthStoreOp = p.depth_store_op;
    }
    ds.depthClearValue = p.depth_clear_value;
    if (p.has_stencil) {
      ds.stencilLoadOp = p.stencil_load_op;
      ds.stencilStoreOp = p.stencil_store_op;
    }
    ds.stencilClearValue = p.stencil_clear_value;
  }
  WGPURenderPassDescriptor d{};
  d.label = {label.c_str(), label.size()};
  d.colorAttachmentCount = std::min<uint32_t>(p.color_count, 8);
  d.colorAttachments = colors;
  d.depthStencilAttachment = p.depth_view ? &ds : nullptr;
  WGPURenderPassEncoder pass = w().CommandEncoderBeginRenderPass(encoder, &d);
  // A new pass encoder has no pipeline set. Without this reset, bind_pipeline would skip the first
  // bind whenever the previous pass ended on the same pipeline.
  g_last_pipeline = nullptr;
  const SharedResources& r = shared_resources();
  if (r.static_group) webgpu::api().RenderPassEncoderSetBindGroup(pass, 0, r.static_group.get(), 0, nullptr);
  // Draws with textures bind their own group 2; the others use the empty one.
  if (Ref<WGPUBindGroup> empty = empty_texture_bind_group())
    webgpu::api().RenderPassEncoderSetBindGroup(pass, 2, empty.get(), 0, nullptr);
  const uint32_t W = p.colors[0].width, H = p.colors[0].height;
  for (const Command& c : p.commands) {
    if (c.type == kSetViewport) {
      Viewport v;
      // Payloads are raw bytes, so they are copied out rather than read through a cast pointer.
      std::memcpy(&v, c.payload, sizeof v);
      float lo, hi;
      viewport_depth(v.znear, v.zfar, &lo, &hi);
      wx().RenderPassEncoderSetViewport(pass, v.x, v.y, v.width, v.height, lo, hi);
    } else if (c.type == kSetScissor) {
      Scissor s;
      std::memcpy(&s, c.payload, sizeof s);
      // WebGPU rejects a scissor rectangle that reaches outside the attachment.
      Scissor k = clamp_scissor(s, W, H);
      wx().RenderPassEncoderSetScissorRect(pass, k.x, k.y, k.width, k.height);
    } else if (c.type == kDraw) {
      if (DrawExecutor fn = c.executor()) fn(c.data(), pass, p);
    }
  }
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  after_pass(encoder, p);
}

// Offsets are all zero because execute_draw binds the index buffer at the draw's own position.
void issue(const DrawCommand& d, WGPURenderPassEncoder pass) {
  if (d.index_count > 0)
    wx().RenderPassEncoderDrawIndexed(pass, d.index_count, d.instance_count, 0, 0, 0);
  else
    w().RenderPassEncoderDraw(pass, d.vertex_count, d.instance_count, 0, 0);
}

}  // namespace

// Counts draws dropped for want of their texture bind group; those skipped because the pipeline is
// unavailable are not included.
uint64_t dropped_draw_count() { return g_dropped_draws.load(); }

void viewport_depth(float znear, float zfar, float* min_depth, float* max_depth) {
  *min_depth = std::clamp(1.0f - zfar, 0.0f, 1.0f);
  *max_depth = std::clamp(1.0f - znear, 0.0f, 1.0f);
}

// The origin is clamped first, so the subtractions cannot wrap. In a target 640 wide, x 600 with
// width 100 becomes width 40, and x 700 becomes x 640 with width 0.
Scissor clamp_scissor(const Scissor& s, uint32_t W, uint32_t H) {
  Scissor k;
  k.x = std::min(s.x, W);
  k.y = std::min(s.y, H);
  k.width = std::min(W - k.x, s.width);
  k.height = std::min(H - k.y, s.height);
  return k;
}

// Executors must set pipelines through here; one set directly on the encoder would leave the
// remembered handle out of date.
void bind_pipeline(WGPURenderPipeline pipeline, WGPURenderPassEncoder pass) {
  if (pipeline == g_last_pipeline) return;
  w().RenderPassEncoderSetPipeline(pass, pipeline);
  g_last_pipeline = pipeline;
}

// For commands drawn with one pipeline. False means it is not available and the caller should skip
// its draw; a pipeline with an alpha prepass is a fatal error here.
bool bind_single_pipeline(uint64_t id, WGPURenderPassEncoder pass) {
  CompiledPipeline cp;
  if (!get_compiled_pipeline(id, cp)) return false;
  if (cp.alpha) log::fatal(kLog, "Prepass pipelines require individual binding");
  bind_pipeline(cp.main.get(), pass);
  return true;
}

// Pipeline, textures and constants are all resolved before the first draw is issued, so a draw
// that lacks one of them is left out whole.
void execute_draw(const void* data, WGPURenderPassEncoder pass, const RenderPass&) {
  DrawCommand d;
  std::memcpy(&d, data, sizeof d);
  CompiledPipeline cp;
  if (!get_compiled_pipeline(d.pipeline, cp)) return;
  // This reference keeps the group alive to the end of the function even if the cache drops its
  // entry meanwhile.
  Ref<WGPUBindGroup> textures;
  if (d.bind_group_key != 0) {
    textures = get_bind_group(d.bind_group_key);
    if (!textures) {
      // Issued without its textures the draw would read whatever group 2 held: drop it.
      g_dropped_draws.fetch_add(1);
      if (!g_warned_bind_group.exchange(true))
        log::warn(kLog, "Texture bind group {:#x} could not be created; draw dropped", d.bind_group_key);
      return;
    }
  }
  SharedResources& r = shared_resources();
  // Immediate data where the device has 64 bytes of it, else a slot of the draw-constants buffer.
  if (!r.draw_constants.set(pass, kDrawConstantsGroup, d.immediates)) return;
  if (r.uniform_group) {
    // Group 1 is one shared group; the dynamic offset selects this draw's block.
    const uint32_t offset = d.uniform_offset;
    webgpu::api().RenderPassEncoderSetBindGroup(pass, 1, r.uniform_group.get(), 1, &offset);
  }
  if (textures) webgpu::api().RenderPassEncoderSetBindGroup(pass, 2, textures.get(), 0, nullptr);
  if (d.index_count > 0 && r.index)
    wx().RenderPassEncoderSetIndexBuffer(pass, r.index.get(), wg::kIndexFormat_Uint16, d.index_offset, d.index_size);
  // All bits set means the draw uses no blend constant. Otherwise 0 to 255 maps to 0 to 1, so 128
  // gives about 0.502.
  if (d.blend_alpha != 0xFFFFFFFFu) {
    WGPUColor c{0, 0, 0, d.blend_alpha / 255.0};
    wx().RenderPassEncoderSetBlendConstant(pass, &c);
  }
  // The same geometry is drawn twice, prepass first, with the bindings set above serving both.
  if (cp.alpha) {
    bind_pipeline(cp.alpha.get(), pass);
    issue(d, pass);
  }
  bind_pipeline(cp.main.get(), pass);
  issue(d, pass);
}

// Clears a rectangle by drawing. Viewport, scissor and blend constant stay changed in the pass, so
// later draws that need other values depend on commands recorded after this one.
void execute_clear(const void* data, WGPURenderPassEncoder pass, const RenderPass& rp) {
  ClearCommand c;
  std::memcpy(&c, data, sizeof c);
  if (!bind_single_pipeline(c.pipeline, pass)) return;
  WGPUColor color{c.color[0], c.color[1], c.color[2], c.color[3]};
  // The clear colour reaches the pipeline as the blend constant.
  wx().RenderPassEncoderSetBlendConstant(pass, &color);
  // Equal minimum and maximum depth put every fragment at exactly c.depth.
  wx().RenderPassEncoderSetViewport(pass, 0, 0, static_cast<float>(rp.colors[0].width),
                                    static_cast<float>(rp.colors[0].height), c.depth, c.depth);
  Scissor k = clamp_scissor({c.x, c.y, c.width, c.height}, rp.colors[0].width, rp.colors[0].height);
  wx().RenderPassEncoderSetScissorRect(pass, k.x, k.y, k.width, k.height);
  // Three vertices with no vertex buffer bound here; the scissor limits what they cover.
  w().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

void execute_op(WGPUCommandEncoder encoder, FramePacket& packet, const FrameOp& op) {
  // Runs for skipped passes too, so the copied totals keep up with the recording and the data is
  // in place before anything reads it.
  staging_copies(encoder, packet, op);
  if (op.kind == kPassOp) {
    // A pass that is still being recorded is not run.
    if (!op.pass || !op.pass->sealed) return;
    // Palettes are applied before the pass whose draws sample them; a skipped pass owes them too.
    if (const auto convert = texture_services().convert_palette)
      for (const PaletteConversion& c : op.pass->palette_conversions) convert(encoder, c);
    run_pass(encoder, *op.pass, op.index);
  } else if (op.kind == kTaskOp && op.task) {
    execute_encoder_task(encoder, packet, *op.task);
  }
}

}  // namespace corvane::gfx
