// Natives that act on the stream as a whole (flush, dirty state, flush primitive, GXSetMisc,
// aborts) and the shared stubs of the GX registration (pokes, dead functions, the SDK's default
// region callbacks called directly).
#include <cstdio>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/log/log.h"

namespace zarn::gx {

namespace {

// The deferred state goes into the stream ahead of the padding; in the other order its register
// writes would come after the padding.
bool n_flush(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  flush_if_dirty(g);
  stream_pad(g.stream);
  return native_return(ctx, 0);
}

// Writes out the deferred state alone: unlike n_flush it adds no padding, so the stream may end
// anywhere within a block afterwards.
bool n_set_dirty_state(CpuContext* ctx, uint32_t) {
  flush_dirty_state(frame_start(ctx));
  return native_return(ctx, 0);
}

bool n_send_flush_prim(CpuContext* ctx, uint32_t) {
  send_flush_prim(frame_start(ctx));
  return native_return(ctx, 0);
}

// No frame start: the SDK's GXSetMisc writes nothing.
bool n_set_misc(CpuContext* ctx, uint32_t) {
  NativeGxState& s = native_enter(ctx).state;
  const uint32_t option = arg(ctx, 0), value = arg(ctx, 1);
  switch (option) {
    case 1:
      // Worked example: value 8 stores a count of 8, clears xf_flush_off and marks kDirtyVcd for
      // the next flush of the deferred state. Value 0 sets xf_flush_off and leaves the dirty bits
      // as they were.
      s.xf_flush_count = uint16_t(value);
      s.xf_flush_off = value == 0;
      s.no_bp_since_xf = 1;
      if (value) s.dirty |= kDirtyVcd;
      break;
    case 2: s.misc_option2 = value != 0; break;
    case 3: s.misc_option3 = value != 0; break;
    // An unknown option changes nothing and still returns to the caller normally.
    default: break;
  }
  return native_return(ctx, 0);
}

// Discards the stream only; unlike n_abort_frame it neither sends register writes nor touches the
// dirty bits.
bool n_abort(CpuContext* ctx, uint32_t) {
  abort_stream(native_enter(ctx).stream);
  return native_return(ctx, 0);
}

// The abort has to come first, or it would discard the revision bits and padding written below.
// fifo_found is tested before gp_fifo is used because an offset that was not found stays 0 and
// would make var() return the small-data base itself.
bool n_abort_frame(CpuContext* ctx, uint32_t) {
  GxNatives& g = native_enter(ctx);
  abort_stream(g.stream);
  // Like the SDK, the GP is put back into a known state when it is attached to a FIFO. None of
  // these writes counts for the flush primitive.
  if (g.sdk.fifo_found && GuestRam(ctx).read32(g.sdk.var(g.sdk.gp_fifo)) != 0) {
    send_revision_bits(g);
    // Cleared after the register writes, so that dirty bits set earlier or by those writes are
    // both gone when the next flush looks.
    g.state.dirty = 0;
    stream_pad(g.stream);
  }
  if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "GXAbortFrame: GX stream discarded");
  return native_return(ctx, 0);
}

}  // namespace

// Shared by the eight GXPoke names: the arguments are not read and nothing goes into the stream.
bool native_poke(CpuContext* ctx, uint32_t) {
  native_enter(ctx);
  return native_return(ctx, 0);
}

// One stub serves many names, so the address in the message tells which function was reached and
// lr tells from where.
bool native_dead_function(CpuContext* ctx, uint32_t address) {
  native_enter(ctx);
  std::fprintf(stderr, "zarn native GX: dead function called at %08X (lr %08X): ignored\n", address, ctx->state.lr);
  return native_return(ctx, 0);
}

// The game receives 0 where the SDK's callback would return a region's address.
bool native_default_region_callback(CpuContext* ctx, uint32_t address) {
  native_enter(ctx);
  std::fprintf(stderr, "zarn native GX: default region callback called directly at %08X (lr %08X): 0 returned\n",
               address, ctx->state.lr);
  return native_return(ctx, 0);
}

std::span<const GxNativeEntry> stub_natives() {
  // Static because the returned span only points at the array; a local one would be gone when the
  // caller reads it.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXPokeAlphaMode", native_poke},
      {"GXPokeAlphaRead", native_poke},
      {"GXPokeAlphaUpdate", native_poke},
      {"GXPokeBlendMode", native_poke},
      {"GXPokeColorUpdate", native_poke},
      {"GXPokeDstAlpha", native_poke},
      {"GXPokeDither", native_poke},
      {"GXPokeZMode", native_poke},
      {"GXCPInterruptHandler", native_dead_function},
      {"GXTokenInterruptHandler", native_dead_function},
      {"GXFinishInterruptHandler", native_dead_function},
      {"__GXPEInit", native_dead_function},
      {"__GXFifoInit", native_dead_function},
      {"__GXFifoReadEnable", native_dead_function},
      {"__GXFifoReadDisable", native_dead_function},
      {"__GXFifoLink", native_dead_function},
      {"__GXWriteFifoIntEnable", native_dead_function},
      {"__GXWriteFifoIntReset", native_dead_function},
      {"__GXCleanGPFifo", native_dead_function},
      {"__GXShutdown", native_dead_function},
      {"__GXDefaultTexRegionCallback", native_default_region_callback},
      {"__GXDefaultTlutRegionCallback", native_default_region_callback},
  };
  return kNatives;
}

std::span<const GxNativeEntry> stream_natives() {
  static constexpr GxNativeEntry kNatives[] = {
      {"GXFlush", n_flush},
      {"__GXSetDirtyState", n_set_dirty_state},
      {"__GXSendFlushPrim", n_send_flush_prim},
      {"GXSetMisc", n_set_misc},
      {"GXAbortFrame", n_abort_frame},
      {"__GXAbort", n_abort},
  };
  return kNatives;
}

}  // namespace zarn::gx
