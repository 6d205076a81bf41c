/*
 * Works out where a picture lands in a window and how to react to a surface status. The fitted
 * viewport feeds scissor_covering, which bounds drawing to whole surface pixels, and
 * surface_action picks the recovery step when no frame could be shown.
 */
#include "platform/present/fit.h"

#include <algorithm>
#include <cmath>

namespace corvane::gpu {

FittedViewport fit_rect(uint32_t tw, uint32_t th, uint32_t sw, uint32_t sh) {
  if (tw == 0 || th == 0 || sw == 0 || sh == 0) return {};
  uint64_t w = tw;
  // The full target width is tried first: 640x480 in 1920x1080 would need height 1440, too tall,
  // so the height becomes 1080 and the width 1440, leaving x = 240.
  uint64_t h = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(tw) * sh / sw)));
  if (h >= th) {
    h = th;
    w = std::clamp<uint64_t>(static_cast<uint64_t>(std::llround(static_cast<double>(sw) * th / sh)), 1, tw);
  }
  const uint64_t x = (tw - w) / 2, y = (th - h) / 2;
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), 0.0f, 1.0f};
}

PixelRect scissor_covering(const FittedViewport& v, uint32_t sw, uint32_t sh) {
  auto edge = [](double value, uint32_t limit) -> uint32_t {
    // std::clamp lets NaN through, and converting NaN to an integer is undefined.
    if (!std::isfinite(value)) return 0;
    return static_cast<uint32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  const uint32_t x0 = edge(std::floor(static_cast<double>(v.x)), sw);
  const uint32_t y0 = edge(std::floor(static_cast<double>(v.y)), sh);
  // The end never falls below the start, so the unsigned subtraction below cannot wrap.
  const uint32_t x1 = std::max(x0, edge(std::ceil(static_cast<double>(v.x) + v.width), sw));
  const uint32_t y1 = std::max(y0, edge(std::ceil(static_cast<double>(v.y) + v.height), sh));
  return {x0, y0, x1 - x0, y1 - y0};
}

const char* surface_status_name(uint32_t status) {
  switch (status) {
    case 1: return "SuccessOptimal";
    case 2: return "SuccessSuboptimal";
    case 3: return "Timeout";
    case 4: return "Outdated";
    case 5: return "Lost";
    case 6: return "Error";
    default: return "";
  }
}

SurfaceAction surface_action(uint32_t status, bool presentable) {
  // An unpresentable window overrides even status 1.
  if (!presentable) return SurfaceAction::Drop;
  switch (status) {
    case 1: return SurfaceAction::Present;
    case 2:
    case 4: return SurfaceAction::Reconfigure;
    case 3: return SurfaceAction::TimedOut;
    case 5: return SurfaceAction::Release;
    case 6: return SurfaceAction::Drop;
    default: return SurfaceAction::Fail;
  }
}

}  // namespace corvane::gpu
