/*
 * Turns viewport, scissor, draw, clear and copy calls into commands on the open render pass of a
 * frame packet. begin_recording opens the first pass, and later calls append to it through
 * push_command, which finds it by the index kept in the one RecordingState. A copy seals that
 * pass, queues it as a frame op and opens a continuation on the same targets. The state also keeps
 * the last viewport and scissor, which a new pass must record again because its command list
 * starts empty. finish has to seal the last pass before end_recording gives the packet back.
 */
#include "platform/gfx/recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/execute.h"
#include "platform/gfx/frame.h"
#include "platform/gfx/pushes.h"
#include "platform/gfx/recording_state.h"
#include "platform/gfx/services.h"
#include "platform/gpu/context.h"

namespace corvane::gfx {
namespace detail {

// The function-local static is built on first use and shared by every caller, so it outlives a
// frame: end_recording clears only the packet and its index.
RecordingState& state() {
  static RecordingState s;
  return s;
}

// Pushes both commands directly, because set_viewport and set_scissor would skip values equal to
// the stored ones even though the new pass has not seen them.
void record_viewport_scissor() {
  RecordingState& s = state();
  push_command(kSetViewport, &s.viewport, sizeof s.viewport);
  push_command(kSetScissor, &s.scissor, sizeof s.scissor);
}

RenderPass& open_pass(RenderPass pass) {
  RecordingState& s = state();
  s.packet->passes.push_back(std::move(pass));
  s.current = static_cast<uint32_t>(s.packet->passes.size() - 1);
  return s.packet->passes.back();
}

bool pass_is_idle(const RenderPass& p) {
  return !p.copy_destination && !p.has_snapshot() && !p.has_draws && !p.depth_clear && !p.any_color_clear();
}

void set_efb_targets(RenderPass& pass) {
  gpu::Context& c = gpu::context();
  RenderTargetLayout layout = scene_target_layout();
  pass.color_count = layout.color_count;
  ColorAttachment& a0 = pass.colors[0];
  a0.kind = kMainColor;
  a0.format = layout.attachments[0].format;
  a0.width = c.color.width;
  a0.height = c.color.height;
  a0.depth = 1;
  a0.view = Ref<WGPUTextureView>::share(c.color.view);
  // With four samples, drawing goes to the multisampled colour view and resolves into c.resolve;
  // with one sample there is no resolve view, and c.color is both drawn to and copied from.
  a0.resolve_view = Ref<WGPUTextureView>::share(layout.sample_count >= 2 ? c.resolve.view : nullptr);
  for (uint32_t i = 1; i < layout.color_count; ++i) {
    ColorAttachment& a = pass.colors[i];
    a.kind = layout.attachments[i].kind;
    a.format = layout.attachments[i].format;
    if (a.kind != kNormals) log::fatal(kLog, "Scene render-target attachment {} has no backing texture", i);
    a.width = c.normals.width;
    a.height = c.normals.height;
    a.view = Ref<WGPUTextureView>::share(c.normals.view);
  }
  pass.depth_view = Ref<WGPUTextureView>::share(c.depth.view);
  pass.depth_format = layout.depth_format;
  pass.sample_count = layout.sample_count;
  const gpu::RenderTarget& src = layout.sample_count >= 2 ? c.resolve : c.color;
  pass.copy_color_texture = Ref<WGPUTexture>::share(src.texture);
  pass.copy_color_view = Ref<WGPUTextureView>::share(src.view);
  pass.copy_depth_view = Ref<WGPUTextureView>::share(c.depth.view);
  pass.normals_texture = Ref<WGPUTexture>::share(c.normals.texture);
  pass.has_depth = 1;
  pass.has_stencil = 0;
}

// `next` is filled completely before open_pass appends it, so `sealed`, which may refer to an
// element of the same pass list, is not read after the list changes.
void open_continuation(const RenderPass& sealed, bool full_color_clear, bool depth_cleared, const float color[4],
                       float clear_depth_value) {
  RenderPass next;
  next.name = state().offscreen_active ? "Offscreen" : "EFB";
  next.color_count = sealed.color_count;
  for (uint32_t i = 0; i < sealed.color_count && i < 8; ++i) {
    const ColorAttachment& from = sealed.colors[i];
    ColorAttachment& to = next.colors[i];
    to = same_target(from);
    to.load_op = 0;
    to.clear = depth_cleared ? (from.kind == kNormals) : 0;
  }
  if (full_color_clear) {
    // Must follow the loop, which has just written 0 to the clear flag of the main colour
    // attachment.
    next.colors[0].clear = 1;
    std::memcpy(next.colors[0].clear_color, color, sizeof next.colors[0].clear_color);
  }
  next.depth_view = sealed.depth_view;
  next.depth_format = sealed.depth_format;
  next.copy_color_texture = sealed.copy_color_texture;
  next.copy_color_view = sealed.copy_color_view;
  next.copy_depth_view = sealed.copy_depth_view;
  next.normals_texture = sealed.normals_texture;
  next.sample_count = sealed.sample_count;
  next.depth_clear_value = clear_depth_value;
  next.depth_clear = depth_cleared;
  next.has_depth = sealed.has_depth;
  next.has_stencil = sealed.has_stencil;
  next.commands.reserve(2048);
  open_pass(std::move(next));
}

}  // namespace detail

using namespace detail;

// ---- Layouts -----------------------------------------------------------------------------------

RenderTargetLayout scene_target_layout() {
  gpu::Context& c = gpu::context();
  RenderTargetLayout l;
  l.color_count = 1;
  l.attachments[0] = {kMainColor, c.surface_setup.view_format, c.color.width, c.color.height};
  l.depth_format = c.surface_setup.depth_format;
  l.sample_count = std::max<uint32_t>(1, c.surface_setup.sample_count);
  if (c.normals.texture) {
    l.color_count = 2;
    l.attachments[1] = {kNormals, WGPUTextureFormat_RGB10A2Unorm, c.normals.width, c.normals.height};
  }
  hash_target_layout(l);
  return l;
}

RenderTargetLayout current_target_layout() {
  RenderTargetLayout l;
  RenderPass* p = current_pass();
  if (p) {
    l.color_count = p->color_count;
    for (uint32_t i = 0; i < p->color_count && i < 8; ++i)
      l.attachments[i] = {p->colors[i].kind, p->colors[i].format, p->colors[i].width, p->colors[i].height};
    l.depth_format = (p->has_depth || p->has_stencil) ? p->depth_format : 0;
    l.sample_count = p->sample_count;
  }
  hash_target_layout(l);
  return l;
}

// The pipeline is chosen for the pass open at the time of the call, so the pass that will hold the
// clear has to be opened first.
uint64_t resolve_clear_pipeline(const clear::PipelineConfig& config) {
  return resolve_clear_pipeline_for(config, current_target_layout());
}

std::pair<uint32_t, uint32_t> current_target_size() {
  if (RenderPass* p = current_pass()) return {p->colors[0].width, p->colors[0].height};
  gpu::Context& c = gpu::context();
  return {c.color.width, c.color.height};
}

// ---- Recording ---------------------------------------------------------------------------------

bool is_recording() { return state().packet != nullptr; }
FramePacket* recording_packet() { return state().packet; }
uint32_t current_pass_index() { return state().current; }
// A sealed pass is still returned until `current` moves on, which is why the functions that append
// to a pass check `sealed` themselves.
RenderPass* current_pass() {
  RecordingState& s = state();
  if (!s.packet || s.current == kNoPass || s.current >= s.packet->passes.size()) return nullptr;
  return &s.packet->passes[s.current];
}

void begin_recording(FramePacket* packet, uint32_t packet_index) {
  RecordingState& s = state();
  // Runs before set_efb_targets because scene_target_layout adds the normals attachment only if
  // the texture exists. The wish is dropped only on success, so a failed creation is tried again
  // at the next frame.
  if (s.normals_wanted && gpu::create_normals_texture()) s.normals_wanted = false;
  s.packet = packet;
  // The mask keeps the index within the two slot lists, so 5 selects list 1. Setting that list's
  // used count to zero lets the slots from its earlier frame be taken again.
  s.packet_index = packet_index & 1;
  s.slots_used[s.packet_index] = 0;
  s.suspended.reset();
  const GxFrameState& gx = gx_frame_state();
  RenderPass pass;
  pass.name = "EFB";
  set_efb_targets(pass);
  for (uint32_t i = 0; i < pass.color_count; ++i)
    std::memcpy(pass.colors[i].clear_color, gx.copy_clear_color, sizeof gx.copy_clear_color);
  // Flips the scale: a clear Z of 0 gives depth 1.0 and 16777215 gives 0.0.
  pass.depth_clear_value = 1.0f - static_cast<float>(gx.copy_clear_z) / 16777215.0f;
  packet->passes.push_back(std::move(pass));
  s.current = static_cast<uint32_t>(packet->passes.size() - 1);
  auto [w, h] = current_target_size();
  if (gx.viewport_set) {
    s.viewport = gx.viewport;
    s.scissor = gx.scissor;
  } else {
    s.viewport = {0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
    s.scissor = {0, 0, w, h};
  }
  record_viewport_scissor();
}

void push_command(uint32_t type, const void* payload, size_t size) {
  RenderPass* p = current_pass();
  if (!p) {
    log::warn(kLog, "Dropping command {}", command_name(type));
    return;
  }
  if (p->sealed) log::fatal(kLog, "Attempted to append command {} to sealed render pass {}", command_name(type), state().current);
  // Depends on the order of the type values: the viewport and scissor types must stay below kDraw,
  // or a pass without drawing would no longer count as idle.
  if (type >= kDraw) p->has_draws = 1;
  Command& c = p->commands.emplace_back();
  c.type = type;
  std::memcpy(c.payload, payload, std::min(size, sizeof c.payload));
}

void set_viewport(const Viewport& v) {
  RecordingState& s = state();
  const float* a = &v.x;
  const float* b = &s.viewport.x;
  bool changed = false;
  for (int i = 0; i < 6; ++i)
    if (!(a[i] == b[i])) changed = true;  // a NaN always counts as a change
  if (!changed) return;
  s.viewport = v;
  push_command(kSetViewport, &v, sizeof v);
}

void set_scissor(const Scissor& sc) {
  RecordingState& s = state();
  if (std::memcmp(&sc, &s.scissor, sizeof sc) == 0) return;
  s.scissor = sc;
  push_command(kSetScissor, &sc, sizeof sc);
}

void push_draw(const DrawCommand& draw) {
  uint8_t payload[144]{};
  // The payload starts with the executor pointer and the command follows at byte 8, which leaves
  // 136 of the 144 bytes for DrawCommand. last_draw_command tells draws from clears by that
  // pointer.
  DrawExecutor fn = &execute_draw;
  std::memcpy(payload, &fn, sizeof fn);
  std::memcpy(payload + 8, &draw, sizeof draw);
  push_command(kDraw, payload, sizeof payload);
  if (FramePacket* packet = state().packet) ++packet->draw_count;
}

void count_merged_draw() {
  if (FramePacket* packet = state().packet) ++packet->merged_draw_count;
}

// Only the very last command of an unsealed pass qualifies, so a viewport, scissor or clear
// recorded in between ends the merging. The pointer reaches into the command list; use it before
// pushing more.
DrawCommand* last_draw_command() {
  RenderPass* p = current_pass();
  if (!p || p->commands.empty() || p->sealed) return nullptr;
  Command& c = p->commands.back();
  if (c.type != kDraw || c.executor() != &execute_draw) return nullptr;
  return static_cast<DrawCommand*>(c.data());
}

void seal_current_pass(FramePacket* packet, uint32_t pass_index) {
  if (pass_index < packet->passes.size() && !packet->passes[pass_index].sealed) packet->passes[pass_index].sealed = 1;
  // `sealed` is set and the pass complete before the op is queued, because the render worker may
  // take it from here on.
  push_frame_op(packet, make_frame_op(packet, kPassOp, pass_index));
  enqueue_op(packet, static_cast<uint32_t>(packet->ops.size() - 1));
}

void finish() {
  RecordingState& s = state();
  if (!s.packet) return;
  if (s.offscreen_active) log::fatal(kLog, "finish called while offscreen rendering is active");
  RenderPass* p = current_pass();
  if (!p) return;
  // The uniform reservation and the last_pass mark come before sealing, as the worker may read the
  // pass afterwards.
  reserve_uniform_window();
  p->last_pass = 1;
  seal_current_pass(s.packet, s.current);
  // end_recording accepts the frame only with no pass open, and a second finish returns early
  // because of this.
  s.current = kNoPass;
}

std::pair<FramePacket*, uint32_t> end_recording() {
  RecordingState& s = state();
  if (s.offscreen_active) log::fatal(kLog, "end_frame called while offscreen rendering is active");
  if (s.current != kNoPass) log::fatal(kLog, "end_frame called before finish finalized the current render pass");
  std::pair<FramePacket*, uint32_t> out{s.packet, s.packet_index};
  s.packet = nullptr;
  s.packet_index = 0;
  return out;
}

// ---- EFB copies --------------------------------------------------------------------------------

namespace {

// The copy rectangle clipped to the pass's target (in 64 bits: a game rectangle may be
// anything); the destination moves with the clip.
struct ClippedRect {
  int64_t x, y;          // the game's origin
  int64_t x0, y0, x1, y1;  // the clipped corners
  int64_t width, height;   // of the target
  bool full() const { return x0 == 0 && y0 == 0 && x1 == width && y1 == height; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// On a 640 by 480 target {-10, -5, 100, 100} gives corners (0, 0) and (90, 95). The far corner is
// clamped no lower than the near one, so a negative size or a rectangle wholly outside comes out
// empty: {700, 500, 10, 10} collapses to (640, 480).
ClippedRect clip_to_target(const RenderPass& p, const int32_t rect[4]) {
  ClippedRect r;
  r.width = p.colors[0].width;
  r.height = p.colors[0].height;
  r.x = rect[0];
  r.y = rect[1];
  r.x0 = std::clamp<int64_t>(r.x, 0, r.width);
  r.y0 = std::clamp<int64_t>(r.y, 0, r.height);
  r.x1 = std::clamp<int64_t>(r.x + rect[2], r.x0, r.width);
  r.y1 = std::clamp<int64_t>(r.y + rect[3], r.y0, r.height);
  return r;
}

// The copy on the pass it ends: destination, rectangle, formats and the copy shader's uniform.
void record_copy(RenderPass& p, TextureRef destination, const ClippedRect& r, uint32_t copy_format,
                 uint32_t efb_pixel_format) {
  const int64_t W = r.width, H = r.height;
  p.copy_destination = std::move(destination);
  p.copy_rect[0] = static_cast<int32_t>(r.x0);
  p.copy_rect[1] = static_cast<int32_t>(r.y0);
  p.copy_rect[2] = static_cast<int32_t>(r.x1 - r.x0);
  p.copy_rect[3] = static_cast<int32_t>(r.y1 - r.y0);
  p.copy_dest_x = static_cast<uint32_t>(r.x0 - r.x);
  p.copy_dest_y = static_cast<uint32_t>(r.y0 - r.y);
  p.copy_format = copy_format;
  p.efb_pixel_format = efb_pixel_format;
  struct {
    float r[4];
    uint32_t no_alpha;
    uint8_t zero[12];
  } block{};
  // Fractions of the target: a copy 90 pixels wide on 640 gives 0.140625. A zero-sized target
  // gives 0 instead of a division by zero.
  block.r[0] = W ? static_cast<float>(r.x0) / W : 0;
  block.r[1] = H ? static_cast<float>(r.y0) / H : 0;
  block.r[2] = W ? static_cast<float>(r.x1 - r.x0) / W : 0;
  block.r[3] = H ? static_cast<float>(r.y1 - r.y0) / H : 0;
  block.no_alpha = efb_pixel_format != 1 ? 1 : 0;
  static_assert(sizeof block == 32);
  p.copy_uniform_offset = static_cast<uint32_t>(push_uniform(&block, sizeof block));
}

// What the load clear cannot do (a part of the target, or colour without alpha or the
// reverse) is drawn as a clear over the copied rectangle.
void push_partial_clear(const ClippedRect& r, bool clear_color, bool clear_alpha, bool clear_depth,
                        const float color[4], float clear_depth_value) {
  // C means the load clear of the continuation already covers colour and alpha. A full depth clear
  // is covered there too, so D stands for a partial one. C needs the full rectangle and D a
  // partial one, so C always leads to the return below.
  const bool C = clear_color && clear_alpha && r.full();
  const bool D = clear_depth && !r.full();
  if (!((clear_color && !C) || (!clear_color && clear_alpha) || D)) return;
  clear::PipelineConfig config;
  config.clear_color = clear_color != C;
  config.clear_alpha = clear_alpha != C;
  config.clear_depth = D;
  ClearCommand clear;
  clear.pipeline = resolve_clear_pipeline(config);
  for (int i = 0; i < 4; ++i) clear.color[i] = color[i];
  clear.depth = clear_depth_value;
  clear.x = static_cast<uint32_t>(r.x0);
  clear.y = static_cast<uint32_t>(r.y0);
  clear.width = static_cast<uint32_t>(r.x1 - r.x0);
  clear.height = static_cast<uint32_t>(r.y1 - r.y0);
  uint8_t payload[144]{};
  // Goes in as kDraw with its own executor, so it marks the pass as drawn, yet last_draw_command
  // will not offer it for merging.
  DrawExecutor fn = &execute_clear;
  std::memcpy(payload, &fn, sizeof fn);
  std::memcpy(payload + 8, &clear, sizeof clear);
  push_command(kDraw, payload, sizeof payload);
}

}  // namespace

void queue_efb_copy(TextureRef destination, const int32_t rect[4], bool clear_color, bool clear_alpha,
                    bool clear_depth, const float color[4], float clear_depth_value, uint32_t copy_format,
                    uint32_t efb_pixel_format) {
  RecordingState& s = state();
  RenderPass* p = current_pass();
  if (!p) {
    log::warn(kLog, "queue_efb_copy: called outside an active render pass");
    return;  // the destination reference is dropped with the argument
  }
  const ClippedRect r = clip_to_target(*p, rect);
  // A null destination or an empty rectangle records no copy, but the pass is still sealed and
  // continued, so the caller ends up on a fresh pass either way.
  if (!r.empty() && destination) record_copy(*p, std::move(destination), r, copy_format, efb_pixel_format);
  // The pass ends here even for an empty copy: its clears still apply to the continuation.
  const uint32_t sealed_index = s.current;
  seal_current_pass(s.packet, sealed_index);
  // Load clears act on whole targets, so they are requested only for a full rectangle.
  // push_partial_clear takes the rest and must come after, since it records into the new pass and
  // resolves its pipeline for that pass.
  open_continuation(s.packet->passes[sealed_index], clear_color && clear_alpha && r.full(), clear_depth && r.full(),
                    color, clear_depth_value);
  if (!r.empty()) push_partial_clear(r, clear_color, clear_alpha, clear_depth, color, clear_depth_value);
  record_viewport_scissor();
}

void push_palette_conversion(PaletteConversion conversion) {
  RenderPass* p = current_pass();
  if (!p) {
    log::warn(kLog, "push_palette_conversion: called outside an active render pass");
    return;
  }
  if (p->sealed) log::fatal(kLog, "Attempted to append palette conversion to sealed render pass {}", state().current);
  p->palette_conversions.push_back(std::move(conversion));
}

}  // namespace corvane::gfx
