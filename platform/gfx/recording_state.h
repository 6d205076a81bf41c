// The recording state behind recording.h, shared by the files that implement it. Recording
// thread only (see recording.h).
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "platform/gfx/recording.h"
#include "platform/gfx/target_texture.h"
#include "platform/base/log.h"

namespace corvane::gfx::detail {

inline constexpr log::Module kLog{"corvane::gfx"};

struct OffscreenTargets {
  TextureWithSampler color, depth;
};
struct SnapshotSlot {
  TextureWithSampler color, depth, normal;
};

struct RecordingState {
  FramePacket* packet = nullptr;
  uint32_t packet_index = 0;
  uint32_t current = kNoPass;
  Viewport viewport;
  Scissor scissor;
  bool offscreen_active = false;
  std::optional<RenderPass> suspended;
  Viewport saved_viewport;
  Scissor saved_scissor;
  TextureWithSampler offscreen_color, offscreen_depth;
  std::map<std::pair<uint32_t, uint32_t>, OffscreenTargets> offscreen_cache;
  std::vector<SnapshotSlot> slots[2];
  uint32_t slots_used[2]{};
  bool normals_wanted = false;
};
RecordingState& state();

// Appends a pass and makes it current.
RenderPass& open_pass(RenderPass pass);
void set_efb_targets(RenderPass& pass);
// Skippable: nothing reads or changes its targets.
bool pass_is_idle(const RenderPass& pass);
void record_viewport_scissor();
// Appends the pass that continues on `sealed`'s targets and makes it current: every attachment
// loads, except what a clear of the whole target turns into load clears (colour and alpha:
// attachment 0 with `color`; depth: the depth and the normals). The caller records the viewport
// and scissor.
void open_continuation(const RenderPass& sealed, bool full_color_clear, bool depth_cleared, const float color[4],
                       float clear_depth_value);

}  // namespace corvane::gfx::detail
