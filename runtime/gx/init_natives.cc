// GXInit, the FIFO setters and draw done. There is no graphics FIFO and no pixel-engine
// interrupt: GXInit sets up the SDK's variables and the natives' state itself and lets the
// game's own SDK pieces run where they keep guest-visible state; draw done is delivered at once
// as native interrupt 19.
#include <initializer_list>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/gx/texture_memory.h"
#include "runtime/log/log.h"
#include "runtime/os/native_interrupts.h"

namespace zarn::gx {

namespace {

// Brings the native graphics state up and later signals the end of drawing. n_init prepares the
// guest's variables and handlers first, then initial_state fills the native register words,
// initial_stream writes the opening commands from them, and the game's init_gx runs last on top of
// both. Draw done takes two halves: post_draw_done writes the command, clears the guest flag and
// posts the interrupt, and draw_done_interrupt later sets that flag, runs the callback and wakes
// the queue. Pieces of the SDK that were not located are skipped, so the natives' own state is set
// up without them.
constexpr uint32_t kBusClock = 0x800000F8;  // the console's bus clock in Hz
constexpr uint32_t kDrawDoneInterrupt = 19, kTokenInterrupt = 18, kCpInterrupt = 17;
constexpr uint32_t kMaskCp = 0x4000, kMaskToken = 0x2000, kMaskFinish = 0x1000;  // 0x80000000 >> n
constexpr uint32_t kHid2WriteGatherEnable = 0x40000000;
constexpr uint32_t kBpDrawDone = 0x45000002;
constexpr uint32_t kInitialBpMask = 0x0F0000FF;
constexpr float kInitialZScale = 16777216.0f;

// A nested call of one of the game's functions; 0 when it is unknown or did not return.
uint32_t call(CpuContext* ctx, uint32_t function, std::initializer_list<uint32_t> args) {
  uint32_t result = 0;
  if (function) zarn_cpu_call_guest(ctx, function, args.begin(), uint32_t(args.size()), &result);
  return result;
}

// Keeps the low 24 bits and puts the register number in the top byte: 0x12345678 with register
// 0x20 becomes 0x20345678.
uint32_t with_top_byte(uint32_t word, uint32_t reg) { return (word & 0xFFFFFF) | reg << 24; }

// Some words are replaced outright, while those passed through with_top_byte keep their low 24
// bits and only gain their register number. Must run before initial_stream, which sends bp_mask
// from here.
void initial_state(CpuContext* ctx, NativeGxState& s) {
  s.gen_mode = 0;
  s.bp_mask = kInitialBpMask;
  s.line_point_size = 0x22000000;
  for (uint32_t stage = 0; stage < kTevStages; ++stage) {
    // Each stage owns two neighbouring registers, color on the even one and alpha on the odd one:
    // stage 3 gets 0xC6 and 0xC7.
    s.tev_color[stage] = (0xC0 + 2 * stage) << 24;
    s.tev_alpha[stage] = (0xC1 + 2 * stage) << 24;
    s.stage_map[stage] = kNoTextureMap;
  }
  for (uint32_t n = 0; n < 8; ++n) {
    s.tev_order[n] = (0x28 + n) << 24;
    s.konst_select[n] = with_top_byte(s.konst_select[n], 0xF6 + n);
  }
  s.indirect_order = 0x27000000;
  for (uint32_t c = 0; c < kTexCoords; ++c) {
    s.coord_scale_s[c] = (0x30 + 2 * c) << 24;
    s.coord_scale_t[c] = (0x31 + 2 * c) << 24;
  }
  s.scissor_top_left = with_top_byte(s.scissor_top_left, 0x20);
  s.scissor_bottom_right = with_top_byte(s.scissor_bottom_right, 0x21);
  s.blend_mode = with_top_byte(s.blend_mode, 0x41);
  s.dst_alpha = with_top_byte(s.dst_alpha, 0x42);
  s.z_mode = with_top_byte(s.z_mode, 0x40);
  s.pe_control = with_top_byte(s.pe_control, 0x43);
  // Clears bits 7 and 8 only; the rest of the copy control survives a GXInit.
  s.texture_copy.control &= ~0x180u;
  // With MSR[FP] off and the native OS active, the FP unavailable exception is taken here, before
  // the float fields are set.
  claim_fpu(ctx);
  s.z_offset = 0.0f;
  s.z_scale = kInitialZScale;
  s.dirty = 0;
  s.vat_dirty = 0;
}

void initial_stream(CpuContext* ctx, GxNatives& g) {
  NativeGxState& s = g.state;
  const uint32_t clock = GuestRam(ctx).read32(kBusClock);
  // Goes through write_bp and not stream_put_bp because the mask writes have to clear
  // no_bp_since_xf, which n_init has just set to 1.
  write_bp(g, s.bp_mask);
  // Integer division: a 162000000 Hz clock gives 158, so the word is 0x6900049E. The second
  // divider gives 76 and 0x4600024C. A clock of 0 leaves just the constant bits.
  stream_put_bp(g.stream, 0x69000400 | clock / 1024000);
  write_bp(g, s.bp_mask);
  stream_put_bp(g.stream, 0x46000200 | clock / 2112000);
  send_revision_bits(g);
  fill_regions(s, GuestRam(ctx), g.sdk.tex_region_table);
  s.cp_metric &= ~0xF0u;
  stream_put_cp(g.stream, 0x20, s.cp_metric);
  stream_put_xf(g.stream, 0x06, 0);
  stream_put_bp(g.stream, 0x23000000);
  stream_put_bp(g.stream, 0x24000000);
  stream_put_bp(g.stream, 0x67000000);
  // Drops the low byte of the mask sent above, 0x0F0000FF becoming 0x0F000000.
  set_indirect_mask(g, 0);
  send_tmem_config(g, 2);
  hand_over_blocks(g.stream);
}

bool n_init(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const SdkLocations& sdk = g.sdk;
  NativeGxState& s = g.state;
  GuestRam ram(ctx);
  const uint32_t base = arg(ctx, 0), size = arg(ctx, 1);
  if (sdk.version_found) call(ctx, sdk.register_version, {ram.read32(sdk.var(sdk.version))});
  // These flags are set before the first command, since the writes in initial_stream already
  // update no_bp_since_xf.
  s.misc_option2 = s.misc_option3 = 1;
  s.stage_coord_enable = 0;
  s.xf_flush_count = 0;
  s.xf_flush_off = 1;
  s.no_bp_since_xf = 1;
  // The handler goes in before its interrupt is unmasked. The unmasking happens even when no
  // handler was located.
  if (sdk.cp_interrupt_handler) call(ctx, sdk.set_interrupt_handler, {kCpInterrupt, sdk.cp_interrupt_handler});
  os::unmask_interrupts(ctx, kMaskCp);
  if (sdk.fifo_init_found) {
    ram.write32(sdk.var(sdk.fifo_init_thread), call(ctx, sdk.get_current_thread, {}));
    ram.write32(sdk.var(sdk.fifo_init_word), 0);
  }
  if (sdk.fifo_found) {
    // Both variables read 0 while init_fifo_base runs and name the FIFO object only once it has
    // been initialised.
    ram.write32(sdk.var(sdk.cpu_fifo), 0);
    ram.write32(sdk.var(sdk.gp_fifo), 0);
  }
  if (sdk.fifo_object) call(ctx, sdk.init_fifo_base, {sdk.fifo_object, base, size});
  if (sdk.fifo_found) {
    ram.write32(sdk.var(sdk.cpu_fifo), sdk.fifo_object);
    ram.write32(sdk.var(sdk.gp_fifo), sdk.fifo_object);
  }
  if (sdk.token_interrupt_handler)
    call(ctx, sdk.set_interrupt_handler, {kTokenInterrupt, sdk.token_interrupt_handler});
  if (sdk.finish_interrupt_handler)
    call(ctx, sdk.set_interrupt_handler, {kDrawDoneInterrupt, sdk.finish_interrupt_handler});
  if (sdk.draw_done_found) call(ctx, sdk.init_thread_queue, {sdk.var(sdk.finish_queue)});
  os::unmask_interrupts(ctx, kMaskToken);
  os::unmask_interrupts(ctx, kMaskFinish);
  // All three functions are required because this is a read-modify-write of HID2. Without mfhid2
  // the nested call would yield 0, and writing that back would lose the register's other bits.
  // With 0x12340000 read, 0x52340000 is written.
  if (sdk.mfhid2 && sdk.mtwpar && sdk.mthid2) {
    const uint32_t hid2 = call(ctx, sdk.mfhid2, {});
    call(ctx, sdk.mtwpar, {0x0C008000});
    call(ctx, sdk.mthid2, {hid2 | kHid2WriteGatherEnable});
  }
  initial_state(ctx, s);
  initial_stream(ctx, g);
  // The game's own initialization: its GX calls reach the natives.
  call(ctx, sdk.init_gx, {});
  zarn_log(LogKind::native, "native GXInit: guest FIFO %08X (base %08X, %u bytes)", sdk.fifo_object, base, size);
  return native_return(ctx, sdk.fifo_object);
}

// Steps shared by GXSetDrawDone and GXDrawDone: the command, the flag cleared, interrupt 19
// posted due now.
void post_draw_done(CpuContext* ctx, GxNatives& g) {
  stream_put_bp(g.stream, kBpDrawDone);
  flush_if_dirty(g);
  // Padding pushes the command out of a partly filled block, so the hand-over below cannot leave
  // it behind in the stream.
  stream_pad(g.stream);
  // Cleared before the interrupt is posted. In the other order a completion could be wiped out and
  // a waiter would never see the flag set.
  if (g.sdk.draw_done_found) GuestRam(ctx).write8(g.sdk.var(g.sdk.draw_done_flag), 0);
  hand_over_blocks(g.stream);
  g.stream.counters.finishes_posted++;
  os::post_native_interrupt(ctx, kDrawDoneInterrupt, ctx->ticks, draw_done_interrupt, 0);
}

bool n_set_draw_done(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  post_draw_done(ctx, g);
  // Passes r3 back as it came in, so the caller sees it unchanged.
  return native_return(ctx, ctx->state.gpr[3]);
}

// Continues in the game's GXWaitDrawDone, which waits on the flag and returns to the caller
// (the host call puts the native depth back, as for any native that does not return).
bool n_draw_done(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  post_draw_done(ctx, g);
  // With no wait function to continue in, the call returns at once with 0 while the interrupt is
  // still pending.
  if (!g.sdk.wait_draw_done) return native_return(ctx, 0);
  // This path does not reach native_return, which otherwise does the final hand-over.
  hand_over_blocks(g.stream);
  ctx->state.pc = g.sdk.wait_draw_done;
  return true;
}

bool n_set_cpu_fifo(CpuContext* ctx, uint32_t) {
  const SdkLocations& sdk = native_enter(ctx).sdk;
  if (sdk.fifo_found) GuestRam(ctx).write32(sdk.var(sdk.cpu_fifo), arg(ctx, 0));
  return native_return(ctx, 0);
}

bool n_set_gp_fifo(CpuContext* ctx, uint32_t) {
  const SdkLocations& sdk = native_enter(ctx).sdk;
  if (sdk.fifo_found) GuestRam(ctx).write32(sdk.var(sdk.gp_fifo), arg(ctx, 0));
  return native_return(ctx, 0);
}

}  // namespace

void draw_done_interrupt(CpuContext* ctx, uint32_t, uint32_t interrupted, uint64_t) {
  GxNatives& g = gx_of(ctx);
  const SdkLocations& sdk = g.sdk;
  g.stream.counters.finishes_delivered++;
  // The flag, callback and queue are located together, so without them the delivery is only
  // counted.
  if (!sdk.draw_done_found) return;
  GuestRam ram(ctx);
  // Set before the callback and the wakeup, so that a thread woken from the queue finds the flag
  // already 1.
  ram.write8(sdk.var(sdk.draw_done_flag), 1);
  const uint32_t callback = ram.read32(sdk.var(sdk.draw_done_callback));
  if (callback) {
    const uint32_t frame = os::enter_interrupt_frame(ctx);
    zarn_native_call_guest(ctx, callback, nullptr, 0);
    os::leave_interrupt_frame(ctx, frame, interrupted);
  }
  // A callback may have stopped the machine; in that case no further guest code is started.
  if (sdk.wakeup_thread && ctx->stop_reason == StopReason::none) {
    const uint32_t queue = sdk.var(sdk.finish_queue);
    zarn_native_call_guest(ctx, sdk.wakeup_thread, &queue, 1);
  }
  if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "draw finish delivered (callback %08X)", callback);
}

std::span<const GxNativeEntry> init_natives() {
  // Static storage, because the returned span only points at the table.
  static constexpr GxNativeEntry kNatives[] = {
      {"GXInit", n_init},
      {"GXSetCPUFifo", n_set_cpu_fifo},
      {"GXSetGPFifo", n_set_gp_fifo},
      {"GXSetDrawDone", n_set_draw_done},
      {"GXDrawDone", n_draw_done},
  };
  return kNatives;
}

}  // namespace zarn::gx
