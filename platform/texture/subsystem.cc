/*
 * Connects the texture code to the renderer by filling a table of function pointers and
 * registering one process-wide texture side as the GX handler. The renderer then drives
 * conversions, start-up and shutdown through that table, while a reset callback reaches the same
 * texture side when render targets change.
 */
#include "platform/texture/subsystem.h"

#include "platform/gfx/services.h"
#include "platform/gpu/context.h"
#include "platform/gx/fifo_process.h"
#include "platform/texture/copy_conversion.h"
#include "platform/texture/depth_peek.h"
#include "platform/texture/palette_conversion.h"
#include "platform/texture/replacement_loader.h"

namespace corvane::texture {
namespace {

void initialize_conversions() {
  gfx::depth_peek::initialize();
  gfx::tex_copy_conv::initialize();
  gfx::tex_palette_conv::initialize();
}

// The conversions go first, then the texture side through the public shutdown below.
void shutdown_all() {
  gfx::depth_peek::shutdown();
  gfx::tex_copy_conv::shutdown();
  gfx::tex_palette_conv::shutdown();
  shutdown();
}

// Copy textures have the size of the old targets, and everything converted from them with it.
void reset_targets() { side().reset_targets(); }

}  // namespace

gx::TextureSide& side() {
  // Built on the first call; every later caller shares this one object.
  static gx::TextureSide s;
  return s;
}

void install() {
  gfx::TextureServices s;
  s.initialize = &initialize_conversions;
  s.shutdown = &shutdown_all;
  s.has_copy_conversion = &gfx::tex_copy_conv::has_pipeline;
  s.convert_copy = &gfx::tex_copy_conv::convert;
  s.blit_copy = &gfx::tex_copy_conv::blit;
  s.depth_snapshot_supported = &gfx::tex_copy_conv::depth_snapshot_supported;
  s.depth_snapshot = &gfx::tex_copy_conv::depth_snapshot;
  s.convert_palette = &gfx::tex_palette_conv::convert;
  s.depth_peek_record = &gfx::depth_peek::record_pass;
  s.depth_peek_map = &gfx::depth_peek::map_readback;
  gfx::set_texture_services(s);
  gx::install_texture_handler(&side());
  // Guards against a repeated install adding the callback twice.
  static bool reset_registered = false;  // the list of resets lives as long as the process
  if (!reset_registered) {
    gpu::add_target_cache_reset(&reset_targets);
    reset_registered = true;
  }
}

void shutdown() {
  // Loading for this cache stops before the cache is emptied.
  stop_loading(side().cache);
  side().clear();
}

}  // namespace corvane::texture
