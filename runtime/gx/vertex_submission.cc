// GXBegin, GXCallDisplayList and the vertex bytes that follow a draw command.
#include "runtime/gx/vertex_submission.h"

#include <algorithm>

#include "runtime/gx/deferred_state.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/log/log.h"

namespace zarn::gx {

namespace {

constexpr uint64_t kReportedWrites = 8;
constexpr uint32_t kMaxDrawVertices = 0xFFFF;  // the draw command's 16-bit count

// The draw's bytes are complete: close it and pass everything whole on at once.
void close_if_complete(GxStream& s) {
  if (!s.draw_open || s.end() < s.draw_end) return;
  s.draw_open = false;
  if (s.length >= kBlockSize) hand_over_blocks(s);
}

bool n_begin(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  const uint32_t primitive = arg(ctx, 0), format = arg(ctx, 1), count = arg(ctx, 2);
  // The SDK's count is 16 bits: a register holding more draws its low 16 bits, as the console's
  // GXBegin would. Pipe bytes for vertices past them are dropped, never read as commands.
  const uint16_t n = uint16_t(count);
  flush_if_dirty(g);
  flush_prim_if_needed(g);
  stream_put_u8(g.stream, uint8_t(primitive | format));
  stream_put_u16(g.stream, n);
  g.stream.counters.draws_opened++;
  const uint64_t vertex_size = vertex_size_of(g.state, format);
  if (vertex_size && n) {
    g.stream.draw_open = true;
    g.stream.draw_end = g.stream.end() + vertex_size * n;
  }
  if (count > kMaxDrawVertices) {
    g.stream.drop_after_draw = vertex_size * (count - n);
    if (++g.stream.counters.counts_cut <= kReportedWrites)
      zarn_log(LogKind::unhandled,
               "native GX: GXBegin: vertex count %u above 65535 (pc %08X, lr %08X): drawn with its low 16 bits "
               "(%u vertices), the pipe bytes of the others dropped",
               count, ctx->state.pc, ctx->state.lr, unsigned(n));
  }
  return native_return(ctx, ctx->state.gpr[3]);
}

bool n_call_display_list(CpuContext* ctx, uint32_t) {
  GxNatives& g = frame_start(ctx);
  flush_if_dirty(g);
  flush_prim_if_needed(g);
  stream_put_u8(g.stream, stream::kCallDisplayList);
  stream_put_u32(g.stream, arg(ctx, 0));
  stream_put_u32(g.stream, arg(ctx, 1));
  return native_return(ctx, 0);
}

}  // namespace

void gather_pipe_write(CpuContext* ctx, uint32_t address, uint32_t length, uint64_t value) {
  GxStream& s = gx_of(ctx).stream;
  if (length > 8) length = 8;
  s.counters.pipe_writes++;
  uint32_t inside = 0;
  if (s.draw_open && s.draw_end > s.end()) inside = uint32_t(std::min<uint64_t>(length, s.draw_end - s.end()));
  // Past the draw, bytes of vertices its 16-bit count cut off go nowhere.
  const uint32_t dropped = uint32_t(std::min<uint64_t>(length - inside, s.drop_after_draw));
  s.drop_after_draw -= dropped;
  s.counters.pipe_bytes_dropped += dropped;
  if (inside + dropped < length) {
    s.counters.pipe_bytes_outside += length - inside - dropped;
    zarn_cpu_count_region(ctx, kHwRegionWgpipeOutside, address, true);
    if (++s.counters.pipe_writes_outside <= kReportedWrites) {
      zarn_log(LogKind::unhandled,
               "native GX: write of %u byte(s) to the pipe outside an open draw (address %08X, pc %08X, lr %08X)",
               length - inside - dropped, address, ctx->state.pc, ctx->state.lr);
    }
  }
  s.counters.inline_vertex_bytes += inside;
  // The value's bytes in order, the most significant first: those inside the draw, then the
  // dropped ones, then any outside it.
  const uint64_t at = s.end();
  uint8_t* p = stream_append(s, length - dropped);
  for (uint32_t i = 0, out = 0; i < length; ++i)
    if (i < inside || i >= inside + dropped) p[out++] = uint8_t(value >> (8 * (length - 1 - i)));
  // Bytes outside a draw are the game's own commands.
  if (const uint32_t commands = length - inside - dropped)
    follow_pipe_command(gx_of(ctx), at + inside, p + inside, commands);
  close_if_complete(s);
}

void shape_vertex_check(CpuContext* ctx, uint32_t word) {
  GxStream& s = gx_of(ctx).stream;
  if (!s.draw_open || s.end() + 4 > s.draw_end) {
    s.counters.shape_bytes_outside += 4;
    if (s.counters.shape_bytes_outside <= 4 * kReportedWrites)
      zarn_log(LogKind::unhandled, "native GX: SDK shape vertex outside an open draw");
  }
  stream_put_u32(s, word);
  s.counters.shape_vertex_bytes += 4;
  close_if_complete(s);
}

void connect_gather_pipe(CpuContext* ctx) {
  GxNatives& g = gx_of(ctx);
  g.pipe.ctx = ctx;
  zarn_cpu_set_mmio_handler(ctx, ctx->mmio_read, zarn_gx_gather_pipe_hook, &g.pipe);
}

std::span<const GxNativeEntry> submission_natives() {
  static constexpr GxNativeEntry kNatives[] = {
      {"GXBegin", n_begin},
      {"GXCallDisplayList", n_call_display_list},
  };
  return kNatives;
}

}  // namespace zarn::gx

bool zarn_gx_gather_pipe_hook(void* user, uint32_t address, uint8_t length, uint64_t value) {
  if ((address & zarn::gx::kGatherPipePageMask) != zarn::gx::kGatherPipePage) return false;
  zarn::gx::gather_pipe_write(static_cast<zarn::gx::GatherPipeUser*>(user)->ctx, address, length, value);
  return true;
}
