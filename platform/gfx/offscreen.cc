// Offscreen passes (game-sized targets that interrupt the EFB pass) and pass snapshots.
#include "platform/gfx/bind_cache.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/recording_state.h"
#include "platform/gfx/services.h"
#include "platform/gpu/context.h"

namespace corvane::gfx {

using namespace detail;

bool is_offscreen_active() { return state().offscreen_active; }
size_t offscreen_cache_size() { return state().offscreen_cache.size(); }
// Counts the slots created so far for that packet, not the ones taken this frame, which slots_used
// tracks. The mask folds the index onto two lists, so 0 and 2 both read list 0.
size_t snapshot_slot_count(uint32_t packet_index) { return state().slots[packet_index & 1].size(); }
bool normals_wanted() { return state().normals_wanted; }

// Detours from the EFB pass into a cleared pass of the given size, or from one offscreen pass
// straight into another. In the second case the EFB pass stays suspended or sealed as the first
// call left it, and one restore_efb ends the whole detour.
void begin_offscreen(uint32_t width, uint32_t height) {
  RecordingState& s = state();
  if (width == 0 || height == 0) log::fatal(kLog, "begin_offscreen requires nonzero dimensions ({}x{})", width, height);
  if (!s.packet || !current_pass()) log::fatal(kLog, "begin_offscreen called outside of an active recording frame");
  if (s.offscreen_active) {
    finish_current_offscreen();
  } else {
    if (s.suspended) log::fatal(kLog, "suspend_efb called with an EFB pass already suspended");
    RenderPass& open = *current_pass();
    // A pass with a copy destination or a snapshot has a reader that needs its contents as they
    // stand here, so it is sealed in place instead of being taken out.
    if (!open.copy_destination && !open.has_snapshot()) {
      // Nothing reads it yet: take it out and resume it, as one GPU pass, after the detour.
      s.suspended.emplace(std::move(open));
      // This relies on the open pass being the last in the list: with three passes and current 2,
      // two remain and current becomes 1.
      s.packet->passes.pop_back();
      s.current = s.packet->passes.empty() ? kNoPass : s.current - 1;
    } else {
      seal_current_pass(s.packet, s.current);
    }
    // Saved only when leaving the EFB pass. A nested begin_offscreen takes the other branch, so
    // offscreen rectangles do not overwrite the ones restore_efb needs.
    s.saved_viewport = s.viewport;
    s.saved_scissor = s.scissor;
  }
  if (!s.packet) log::fatal(kLog, "start_offscreen called outside of an active recording frame");
  auto key = std::make_pair(width, height);
  // Targets are cached by exact size, so later passes of the same size draw into the same
  // textures; the clear flags set below keep old contents from showing through.
  auto it = s.offscreen_cache.find(key);
  if (it == s.offscreen_cache.end()) {
    OffscreenTargets t;
    t.color = make_texture("Offscreen Color", width, height, gpu::context().surface_setup.view_format,
                           WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
                               WGPUTextureUsage_RenderAttachment);
    t.depth = make_texture("Offscreen Depth", width, height, gpu::context().surface_setup.depth_format,
                           WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
    it = s.offscreen_cache.emplace(key, std::move(t)).first;
  }
  s.offscreen_color = it->second.color;
  s.offscreen_depth = it->second.depth;

  RenderPass pass;
  pass.name = "Offscreen";
  pass.color_count = 1;
  ColorAttachment& a = pass.colors[0];
  a.kind = kMainColor;
  a.format = s.offscreen_color.format;
  a.width = width;
  a.height = height;
  a.view = s.offscreen_color.view;
  a.clear = 1;
  pass.depth_view = s.offscreen_depth.view;
  pass.depth_format = s.offscreen_depth.format;
  pass.depth_clear_value = 0.0f;
  pass.depth_clear = 1;
  pass.has_depth = 1;
  pass.copy_color_texture = s.offscreen_color.texture;
  pass.copy_color_view = s.offscreen_color.view;
  pass.copy_depth_view = s.offscreen_depth.view;
  s.offscreen_active = true;
  s.viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  s.scissor = {0, 0, width, height};
  open_pass(std::move(pass));
  record_viewport_scissor();
}

// Seals the offscreen pass and drops the state's hold on its targets, while the cache entry stays.
// It leaves offscreen_active set: begin_offscreen goes on to another offscreen pass, and
// restore_efb clears the flag itself.
void finish_current_offscreen() {
  RecordingState& s = state();
  RenderPass* p = current_pass();
  if (!s.packet || !p) log::fatal(kLog, "finish_current_offscreen called outside of an active recording frame");
  if (!s.offscreen_active) log::fatal(kLog, "finish_current_offscreen called without an active offscreen pass");
  // With neither a copy destination nor a snapshot, nothing reads what this pass drew, so it is
  // marked to be skipped.
  if (!p->copy_destination && !p->has_snapshot()) p->skip = 1;
  seal_current_pass(s.packet, s.current);
  s.offscreen_color.clear();
  s.offscreen_depth.clear();
}

// Ends the detour and makes an EFB pass current again. A suspended pass goes back at the end of
// the list, after the offscreen passes recorded meanwhile; if the EFB pass was sealed instead, a
// new one continues it.
void restore_efb() {
  finish_current_offscreen();
  RecordingState& s = state();
  if (!s.packet) log::fatal(kLog, "restore_efb called outside of an active recording frame");
  if (!s.offscreen_active) log::fatal(kLog, "restore_efb called without a suspended EFB pass");
  s.offscreen_active = false;
  if (s.suspended) {
    s.packet->passes.push_back(std::move(*s.suspended));
    // Moving out of an optional leaves it engaged. Without the reset, the next begin_offscreen
    // from the EFB pass would stop with a fatal error.
    s.suspended.reset();
  } else {
    RenderPass pass;
    pass.name = "EFB";
    set_efb_targets(pass);
    // The sealed EFB pass has already drawn into these targets, so color and depth must not be
    // cleared again.
    for (uint32_t i = 0; i < pass.color_count; ++i) {
      pass.colors[i].load_op = 0;
      pass.colors[i].clear = 0;
    }
    pass.depth_clear = 0;
    s.packet->passes.push_back(std::move(pass));
  }
  s.current = static_cast<uint32_t>(s.packet->passes.size() - 1);
  set_efb_targets(s.packet->passes.back());
  s.viewport = s.saved_viewport;
  s.scissor = s.saved_scissor;
  // Recorded last, once current names the EFB pass and the saved rectangles are back in the state.
  record_viewport_scissor();
}

// Continues the current pass in a new one that clears neither color nor depth. The packet and
// current index must be valid, as they are not checked here. Viewport and scissor are recorded
// again because a WebGPU render pass starts with its defaults.
void reopen_efb_pass() {
  RecordingState& s = state();
  open_continuation(s.packet->passes[s.current], /*full_color_clear=*/false, /*depth_cleared=*/false, nullptr, 1.0f);
  record_viewport_scissor();
}

namespace {

// Label and usage reach only the creation lambda; ensure_target is given just size and format to
// judge an existing texture by.
void ensure(TextureWithSampler& t, const char* label, uint32_t w, uint32_t h, uint32_t format, WGPUFlags usage) {
  ensure_target(t, w, h, format, [&] { return make_texture(label, w, h, format, usage); });
}

}  // namespace

// Attaches the requested snapshots to the current pass, then ends that pass. An offscreen pass
// gives way to the EFB pass; an EFB pass is sealed and continued. False means there was no pass to
// resolve; true does not promise that each requested snapshot exists, so callers must look at the
// handles in out.
bool resolve_pass(const ResolveRequest& request, PassSnapshot* out) {
  *out = PassSnapshot{};
  // Flushed before current_pass is read, so the pointer is not held across whatever the flush
  // records.
  fifo_flush();
  RecordingState& s = state();
  RenderPass* p = current_pass();
  if (!s.packet || !p) {
    log::warn(kLog, "resolve_pass: called outside an active render pass");
    return false;
  }
  bool depth = request.depth;
  if (depth && !depth_snapshot_supported()) {
    log::warn(kLog, "resolve_pass: depth snapshots are unsupported on this device");
    depth = false;
  }
  const bool normals = request.normals && p->normals_texture;
  const gpu::Context& c = gpu::context();
  // The EFB has no normals texture yet, though the device could have one. This call returns no
  // normals, but the flag stays up until reset_recording_state and is reported by normals_wanted.
  if (request.normals && !s.offscreen_active && !c.normals.texture && c.core_features && c.surface_setup.sample_count <= 1)
    s.normals_wanted = true;
  const uint32_t W = p->colors[0].width, H = p->colors[0].height;
  if (request.color || depth || normals) {
    auto& slots = s.slots[s.packet_index];
    uint32_t& used = s.slots_used[s.packet_index];
    // Each resolve that takes a snapshot gets its own slot, so it does not overwrite an earlier
    // one of the same frame. With two slots and used at 2, a third is added, index 2 is taken and
    // used becomes 3.
    if (used >= slots.size()) slots.emplace_back();
    SnapshotSlot& slot = slots[used++];
    if (request.color) {
      ensure(slot.color, "Pass Snapshot Color", W, H, c.surface_setup.view_format,
             WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
      p->color_snapshot = slot.color.texture;
      p->wants_color_snapshot = 1;
      out->color_texture = slot.color.texture;
      out->color_view = slot.color.view;
      out->color_format = slot.color.format;
    }
    if (depth) {
      // Without CopyDst this texture cannot be filled by a copy, only by rendering, which is why
      // the pass receives a view here and a texture for color and normals.
      ensure(slot.depth, "Pass Snapshot Depth", W, H, WGPUTextureFormat_R32Float,
             WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
      p->depth_snapshot = slot.depth.view;
      p->wants_depth_snapshot = 1;
      out->depth_texture = slot.depth.texture;
      out->depth_view = slot.depth.view;
    }
    if (normals) {
      ensure(slot.normal, "Pass Snapshot Normal", W, H, WGPUTextureFormat_RGB10A2Unorm,
             WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
      p->normal_snapshot = slot.normal.texture;
      p->wants_normal_snapshot = 1;
      out->normals_texture = slot.normal.texture;
      out->normals_view = slot.normal.view;
    }
  }
  out->width = W;
  out->height = H;
  // The snapshot fields must be set by now, because restore_efb skips an offscreen pass that has
  // no reader.
  if (s.offscreen_active) {
    restore_efb();
    return true;
  }
  if (pass_is_idle(*p)) p->skip = 1;
  seal_current_pass(s.packet, s.current);
  reopen_efb_pass();
  return true;
}

void clear_offscreen_cache() {
  // Bind groups hold references to their views, so a cached one could keep a dropped texture
  // alive; both caches are emptied together.
  state().offscreen_cache.clear();
  clear_bind_groups();
}

// Returns to the state before any frame, dropping snapshots, cached targets and a suspended pass.
// Viewport and scissor keep their values.
void reset_recording_state() {
  RecordingState& s = state();
  for (auto& list : s.slots) list.clear();
  s.slots_used[0] = s.slots_used[1] = 0;
  s.current = kNoPass;
  s.offscreen_cache.clear();
  s.offscreen_color.clear();
  s.offscreen_depth.clear();
  s.suspended.reset();
  s.offscreen_active = false;
  s.normals_wanted = false;
  s.packet = nullptr;
  s.packet_index = 0;
}

}  // namespace corvane::gfx
