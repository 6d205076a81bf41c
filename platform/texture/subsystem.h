// The texture subsystem's place in the platform layer's start-up and shutdown: `install` hands
// the renderer core its conversions (EFB copies, depth snapshots, palettes), which it then
// creates once the device exists and releases when it shuts down. Main thread, before
// `corvane::gfx::init_shared_buffers`.
#pragma once

namespace corvane::texture {

void install();
// Releases the cached textures (the renderer's shutdown does this after the worker stopped).
void shutdown();

}  // namespace corvane::texture
