// Register numbers and XF addresses the graphics bridge acts on, and the classes of registers it
// translates instead of forwarding. The command numbers and extension subcommands are the
// renderer FIFO's (platform/gx/stream_format.h); registers the renderer names too are its
// (platform/gx/registers.h). Internal to runtime/gx's bridge files.
#pragma once
#include <cstdint>

#include "platform/gx/registers.h"
#include "platform/gx/stream_format.h"

namespace zarn::gx {

namespace stream = corvane::gx::stream;
using corvane::gx::kBpGenMode;
using corvane::gx::kCpMatIndexA;
using corvane::gx::kXfMatIndexA;  // XF registers: index from kXfRegisterBase
using corvane::gx::kXfNumColors;
using corvane::gx::kXfNumTex;
using stream::kBpDrawDone;
using stream::kXfRegisterBase;

// BP registers.
inline constexpr uint32_t kBpValueMask = 0xFFFFFF;
inline constexpr uint32_t kBpScissorTopLeft = 0x20, kBpScissorBottomRight = 0x21, kBpIndirectRefs = 0x27,
                          kBpTevOrders = 0x28, kBpPixelControl = 0x43, kBpToken = 0x47, kBpTokenInterrupt = 0x48,
                          kBpCopySource = 0x49, kBpCopySize = 0x4A, kBpCopyDestination = 0x4B, kBpCopyStride = 0x4D,
                          kBpCopyYScale = 0x4E, kBpCopy = 0x52, kBpCopyFilter0 = 0x53, kBpCopyFilter1 = 0x54,
                          kBpScissorOffset = 0x59, kBpTlutSource = 0x64, kBpTlutLoad = 0x65,
                          kBpInvalidateTextures = 0x66;
inline constexpr uint32_t kBpMask = stream::kBpWriteMask;
inline constexpr uint32_t kBpTextureMaps0 = 0x80, kBpTextureMaps4 = 0xA0;  // mode 0 of maps 0-3 and 4-7
// BP 0x59 fields of (offset + 342) / 2 that move nothing: 171 in both.
inline constexpr uint32_t kNeutralScissorOffset = 0x2ACAB;
// GX screen coordinates (scissor corners, viewport origin, scissor offset) start 342 pixels
// before the EFB's first pixel.
inline constexpr int32_t kScreenOrigin = 342;
inline constexpr uint32_t kMaskReset = kBpMask << 24 | kBpValueMask;  // clears the renderer's mask

// Registers the bridge translates, or that act as commands: never re-sent from the shadow.
constexpr bool bp_translated(uint32_t r) {
  return r == kBpScissorTopLeft || r == kBpScissorBottomRight || r == kBpDrawDone || r == kBpToken ||
         r == kBpTokenInterrupt || r == kBpCopy || r == kBpScissorOffset || (r >= kBpTlutSource && r <= 0x67) ||
         r == kBpMask;
}
// Registers that act on every write in the bridge, so a repeated value is not dropped.
constexpr bool bp_always(uint32_t r) {
  return r == kBpDrawDone || r == kBpToken || r == kBpTokenInterrupt || r == kBpCopy || r == kBpTlutLoad ||
         r == kBpInvalidateTextures || r == kBpMask;
}
constexpr bool is_texture_register(uint32_t r) {
  return (r >= kBpTextureMaps0 && r <= 0x9B) || (r >= kBpTextureMaps4 && r <= 0xBB);
}
constexpr uint32_t texture_map_of(uint32_t r) { return (r & 3) + (r >= kBpTextureMaps4 ? 4 : 0); }

// CP registers.
constexpr bool is_cp_array_base(uint32_t r) { return r >= 0xA0 && r <= 0xAF; }

// XF addresses and the XF memory shadow.
inline constexpr uint32_t kXfRegisterEnd = kXfRegisterBase + corvane::gx::kXfRegisterCount;
inline constexpr uint32_t kXfViewport = 0x101A, kViewportWords = 6;
inline constexpr uint32_t kXfProjection = 0x1020, kProjectionWords = 7;
inline constexpr uint32_t kXfMemoryEnd = 0x680;  // words of XF memory the shadow keeps
inline constexpr uint32_t kShadowViewport = 0x680, kShadowProjection = 0x686;
constexpr bool is_viewport_or_projection(uint32_t a) {
  return a >= kXfViewport && a < kXfProjection + kProjectionWords;
}

}  // namespace zarn::gx
