// The texture subsystem's place in the platform layer's start-up, frames and shutdown.
// `install` (main thread, before `corvane::gfx::init_shared_buffers` and `fifo::init`) hands the
// renderer core its conversions (EFB copies, depth snapshots, palettes), which it creates once
// the device exists and releases when it shuts down; installs the process's texture side as the
// GX machine's texture handler; and has re-created render targets reset the EFB copies.
#pragma once
#include "platform/texture/texture_side.h"

namespace corvane::texture {

void install();
// The process's texture side: its cache, copy tables and bound textures. Threads as in
// texture_side.h; `corvane_end_frame` ages its cache after the FIFO flush.
gx::TextureSide& side();
// Stops replacement loading and releases every texture of the texture side (the renderer's
// shutdown does this after the render worker stopped).
void shutdown();

}  // namespace corvane::texture
