/*
 * Converts rectangles from EFB pixels to target pixels and hands them to the render target.
 * set_viewport and set_scissor store both forms in GxState, so a conversion starts from the
 * caller's numbers, not from an already scaled rectangle. A viewport is scaled by
 * scale_rect_to_target and then snapped by scale_viewport_to_target; a scissor is scaled, rounded
 * and clamped in one step. A new scale mode or target size reaches a rectangle only when it is
 * next set.
 */
#include "platform/gx/scaling.h"

#include <algorithm>
#include <cmath>

#include "platform/window/efb.h"

namespace corvane::gx {
namespace {

constexpr uint32_t kUnscaled = 2;

// The conversion both rectangle kinds share; `scaled` false means "pass the input through".
struct Ratio {
  bool scaled = false;
  float x = 1, y = 1;
  Size target{0, 0};  // T, not reduced
};

// Leaves scaled false in the unscaled mode or when either size has a zero side, so the divisions
// below never get a zero divisor.
Ratio ratio(GxContext& gx) {
  Ratio r;
  if (gx.state.scale_mode.load(std::memory_order_relaxed) == kUnscaled) return r;
  const Size logical = target_size(gx);
  r.target = gx.target->current_target_size();
  if (logical.first == 0 || logical.second == 0 || r.target.first == 0 || r.target.second == 0) return r;
  // Offscreen, the logical size is this same target, so both ratios are 1. Otherwise a 1280x1056
  // target that reduces to 1280x960 over a 640x480 EFB gives 2 and 2, not 2 and 2.2.
  const Size reduced = gx.target->offscreen_active() ? r.target : gx.target->scale_to_efb(r.target);
  r.scaled = true;
  r.x = static_cast<float>(reduced.first) / static_cast<float>(logical.first);
  r.y = static_cast<float>(reduced.second) / static_cast<float>(logical.second);
  return r;
}

bool whole(float v) { return std::trunc(v) == v; }
float round_half_up(float v) { return std::floor(v + 0.5f); }

// floor(v + 0.5) as an integer, limited to 0..limit.
int32_t rounded_within(float v, uint32_t limit) {
  const float r = round_half_up(v);
  // The negated test also sends NaN to 0. With the limit test below it keeps the value in range
  // for the cast, which is undefined for a float that does not fit.
  if (!(r > 0.0f)) return 0;
  if (r >= static_cast<float>(limit)) return static_cast<int32_t>(std::min<uint32_t>(limit, INT32_MAX));
  return static_cast<int32_t>(r);
}

// Top and the depth range are left out: a change in those alone does not mark the uniforms.
bool differs_in_left_or_size(const GxViewport& a, const GxViewport& b) {
  return a.left != b.left || a.width != b.width || a.height != b.height;
}

}  // namespace

void take_scale_mode(GxState& state) {
  const int32_t mode = gfx::take_pending_scale_mode();
  // A negative value means no request is pending, and the current mode stays.
  if (mode < 0) return;
  state.scale_mode.store(static_cast<uint32_t>(mode), std::memory_order_relaxed);
  window::set_aspect_fit(mode == 0);
}

Size target_size(GxContext& gx) {
  return gx.target->offscreen_active() ? gx.target->current_target_size() : gx.target->efb_size();
}

Size to_target_size(GxContext& gx, Size size) {
  return gx.target->offscreen_active() ? size : gx.target->scale_to_efb(size);
}

GxViewport scale_rect_to_target(GxContext& gx, const GxViewport& rect) {
  const Ratio r = ratio(gx);
  if (!r.scaled) return rect;
  return {rect.left * r.x, rect.top * r.y, rect.width * r.x, rect.height * r.y, rect.znear, rect.zfar};
}

GxRect scale_scissor_to_target(GxContext& gx, const GxRect& rect) {
  const Ratio r = ratio(gx);
  if (!r.scaled) return rect;
  const auto [tw, th] = r.target;
  // Edges are rounded rather than sizes, so touching rectangles still touch. At ratio 0.5, x 1
  // with width 5 has edges 0.5 and 3, which become 1 and 3: width 2, where rounding 2.5 alone
  // would give 3.
  const int32_t x0 = rounded_within(static_cast<float>(rect.x) * r.x, tw);
  const int32_t y0 = rounded_within(static_cast<float>(rect.y) * r.y, th);
  // The far edge is clamped to the target and never lies before the near one.
  const int32_t x1 = std::max(rounded_within(static_cast<float>(int64_t{rect.x} + rect.width) * r.x, tw), x0);
  const int32_t y1 = std::max(rounded_within(static_cast<float>(int64_t{rect.y} + rect.height) * r.y, th), y0);
  return {x0, y0, x1 - x0, y1 - y0};
}

GxViewport scale_viewport_to_target(GxContext& gx, const GxViewport& v, const GxViewport& s) {
  if (gx.state.scale_mode.load(std::memory_order_relaxed) == kUnscaled || v.width <= 0 || v.height <= 0) return s;
  // Dividing by the EFB size is why empty and negative sizes return early. For a rectangle that
  // was passed through unscaled, both factors are 1.
  const float kx = s.width / v.width, ky = s.height / v.height;
  const float right_edge = v.left + v.width, bottom_edge = v.top + v.height;
  const float left = whole(v.left) ? round_half_up(kx * v.left) : s.left;
  const float top = whole(v.top) ? round_half_up(ky * v.top) : s.top;
  // At 1.5, left 1 and width 101 give edges 1.5 and 153, snapped to 2 and 153, so the width
  // becomes 151 instead of 151.5.
  const float right = whole(right_edge) ? round_half_up(kx * right_edge) : s.left + s.width;
  const float bottom = whole(bottom_edge) ? round_half_up(ky * bottom_edge) : s.top + s.height;
  return {left, top, right - left, bottom - top, s.znear, s.zfar};
}

void set_viewport(GxContext& gx, const GxViewport& v) {
  GxState& s = gx.state;
  if (differs_in_left_or_size(v, s.efb_viewport)) s.dirty |= kDirtyUniforms;
  s.efb_viewport = v;
  const GxViewport t = scale_viewport_to_target(gx, v, scale_rect_to_target(gx, v));
  // Checked apart from the EFB form, because a resized target changes this one even when the same
  // viewport is set again.
  if (differs_in_left_or_size(t, s.target_viewport)) s.dirty |= kDirtyUniforms;
  s.target_viewport = t;
  gx.target->set_viewport(t);
}

// Leaves efb_viewport untouched, so it keeps the last rectangle given to set_viewport.
void set_viewport_direct(GxContext& gx, const GxViewport& t) {
  GxState& s = gx.state;
  if (differs_in_left_or_size(t, s.target_viewport)) s.dirty |= kDirtyUniforms;
  s.target_viewport = t;
  gx.target->set_viewport(t);
}

void set_scissor(GxContext& gx, const GxRect& rect) {
  gx.state.efb_scissor = rect;
  gx.state.target_scissor = scale_scissor_to_target(gx, rect);
  gx.target->set_scissor(gx.state.target_scissor);
}

void set_scissor_direct(GxContext& gx, const GxRect& rect) {
  gx.state.target_scissor = rect;
  gx.target->set_scissor(rect);
}

}  // namespace corvane::gx
