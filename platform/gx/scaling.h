// Viewport, scissor and target scaling. The game gives rectangles in EFB pixels; the renderer
// draws into a target whose size follows the render scale and window. Under scale modes 0 and 1
// rectangles are converted by the ratio of the target (reduced to the EFB's proportions) to the
// logical size (the EFB, or the offscreen target while one is active); edges on whole EFB pixels
// are snapped so scaled geometry meets without gaps. Mode 2 passes rectangles through.
// FIFO processor thread, except take_scale_mode (the thread that polls events).
#pragma once
#include "platform/gx/gx_context.h"

namespace corvane::gx {

// Applies a scale mode requested with corvane::gfx::request_scale_mode, if one is pending, and
// makes the window keep the EFB aspect exactly in mode 0.
void take_scale_mode(GxState& state);

Size target_size(GxContext& gx);
Size to_target_size(GxContext& gx, Size size);
GxViewport scale_rect_to_target(GxContext& gx, const GxViewport& rect);
GxRect scale_scissor_to_target(GxContext& gx, const GxRect& rect);
// `scaled` with the edges of `efb` that lie on whole pixels moved to the rounded scaled edge.
GxViewport scale_viewport_to_target(GxContext& gx, const GxViewport& efb, const GxViewport& scaled);

void set_viewport(GxContext& gx, const GxViewport& efb_viewport);  // the XF viewport
void set_viewport_direct(GxContext& gx, const GxViewport& target_viewport);
void set_scissor(GxContext& gx, const GxRect& efb_scissor);  // the BP scissor
void set_scissor_direct(GxContext& gx, const GxRect& target_scissor);

}  // namespace corvane::gx
