#include "platform/texture/subsystem.h"

#include "platform/gfx/services.h"
#include "platform/texture/copy_conversion.h"
#include "platform/texture/palette_conversion.h"
#include "platform/texture/texture_invalidation.h"

namespace corvane::texture {
namespace {

void initialize_conversions() {
  gfx::tex_copy_conv::initialize();
  gfx::tex_palette_conv::initialize();
}

void shutdown_all() {
  gfx::tex_copy_conv::shutdown();
  gfx::tex_palette_conv::shutdown();
  shutdown();
}

}  // namespace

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
  gfx::set_texture_services(s);
}

void shutdown() { gx::clear_texture_cache(gx::texture_cache()); }

}  // namespace corvane::texture
