// Texture and TLUT natives: TMEM configuration and the BP mask.
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/gx/texture_memory.h"

namespace zarn::gx {

namespace {

bool n_set_tmem_config(CpuContext* ctx, uint32_t) {
  send_tmem_config(frame_start(ctx), arg(ctx, 0));
  return native_return(ctx, 0);
}

bool n_flush_texture_state(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  write_bp(g, g.state.bp_mask);
  return native_return(ctx, 0);
}

bool n_set_indirect_mask(CpuContext* ctx, uint32_t) {
  set_indirect_mask(frame_start(ctx), arg(ctx, 0));
  return native_return(ctx, 0);
}

}  // namespace

std::span<const GxNativeEntry> texture_natives() {
  static constexpr GxNativeEntry kNatives[] = {
      {"__GXSetTmemConfig", n_set_tmem_config},
      {"__GXFlushTextureState", n_flush_texture_state},
      {"__GXSetIndirectMask", n_set_indirect_mask},
  };
  return kNatives;
}

}  // namespace zarn::gx
