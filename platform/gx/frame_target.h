// The RenderTarget of the running renderer: corvane::gfx's frame recording and the EFB size
// model. Viewport and scissor also become the ones the next frame's first pass starts with, so
// they keep their last value across frames. FIFO processor thread (or the thread recording).
#pragma once
#include "platform/gx/gx_context.h"

namespace corvane::gx {

class FrameTarget final : public RenderTarget {
 public:
  Size current_target_size() override;
  Size efb_size() override;
  Size scale_to_efb(Size size) override;
  bool offscreen_active() override;
  void set_viewport(const GxViewport& viewport) override;
  void set_scissor(const GxRect& scissor) override;
  void begin_offscreen(uint32_t width, uint32_t height) override;
  void restore_efb() override;
};

}  // namespace corvane::gx
