/*
 * Hands the GX machine's target queries and offscreen switches straight to the frame recording.
 * Viewport and scissor are first converted to the recording's own types, then both stored in the
 * frame state and applied.
 */
#include "platform/gx/frame_target.h"

#include <algorithm>

#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/window/efb.h"

namespace corvane::gx {

Size FrameTarget::current_target_size() { return gfx::current_target_size(); }
Size FrameTarget::efb_size() { return gfx::get_efb_size(); }
Size FrameTarget::scale_to_efb(Size size) { return gfx::scale_to_efb(size.first, size.second); }
bool FrameTarget::offscreen_active() { return gfx::is_offscreen_active(); }

void FrameTarget::set_viewport(const GxViewport& v) {
  const gfx::Viewport viewport{v.left, v.top, v.width, v.height, v.znear, v.zfar};
  gfx::GxFrameState& frame = gfx::gx_frame_state();
  frame.viewport = viewport;
  // Set along with the value; the scissor below has no such flag.
  frame.viewport_set = true;
  gfx::set_viewport(viewport);
}

void FrameTarget::set_scissor(const GxRect& r) {
  // The recorded scissor is unsigned: the part left of or above the target is cut off.
  const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
  // The far edges are added in 64 bits and held at or past the near ones, so the unsigned sizes
  // cannot wrap: x -10 with width 30 gives 0 and 20, x -50 gives 0 and 0.
  const int64_t x1 = std::max<int64_t>(int64_t{r.x} + r.width, x0), y1 = std::max<int64_t>(int64_t{r.y} + r.height, y0);
  const gfx::Scissor scissor{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
                             static_cast<uint32_t>(y1 - y0)};
  gfx::gx_frame_state().scissor = scissor;
  gfx::set_scissor(scissor);
}

void FrameTarget::begin_offscreen(uint32_t width, uint32_t height) { gfx::begin_offscreen(width, height); }
void FrameTarget::restore_efb() { gfx::restore_efb(); }

}  // namespace corvane::gx
