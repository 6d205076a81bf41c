/*
 * Copies the guest CPU's state out of its context and later prints the copy as a report section.
 * snapshot_guest_state has to run first: it clears the valid flag, fills registers, counters,
 * block history and call stack, and sets the flag last. write_guest_state_section takes its values
 * from that copy and uses the context only to name addresses through describe_address, which asks
 * the translated modules and the function recognition.
 */
#include "host/crash/guest_snapshot.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "host/crash/report_text.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/hle/recognition.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::platform {
namespace {

// A caller's frame lies above the callee's, and not absurdly far.
constexpr uint32_t kLargestFrame = 0x100000;
constexpr unsigned kHistoryPerLine = 10;

// The RAM offset of a guest stack address, when a whole word there lies in RAM.
bool ram_offset(uint32_t address, uint32_t ram_size, uint32_t* offset) {
  const std::optional<uint32_t> o = zarn::cpu::mirror_or_physical_offset(address, 4, ram_size);
  if (o) *offset = *o;
  return o.has_value();
}

void copy_history(const CpuContext* ctx, GuestSnapshot* out) {
  out->history_size = ctx->history ? ctx->history_mask + 1 : 0;
  out->history_available = 0;
  out->history_count = 0;
  if (!ctx->history) return;
  const uint64_t written = ctx->history_count;
  out->history_available = written < out->history_size ? written : out->history_size;
  const uint32_t count = uint32_t(out->history_available < kGuestHistoryCopy ? out->history_available : kGuestHistoryCopy);
  // Oldest entry first. With 10 blocks written to an 8-entry ring, count is 8 and the indices are
  // 2 to 7, then 0 and 1; the mask works because the ring size is a power of two.
  for (uint32_t i = 0; i < count; ++i) out->history[i] = ctx->history[(written - count + i) & ctx->history_mask];
  out->history_count = count;
}

void walk_guest_stack(const CpuContext* ctx, GuestSnapshot* out) {
  out->frame_count = 0;
  const uint8_t* ram = ctx->state.ram_base;
  const uint32_t size = ctx->state.ram_size;
  if (!ram) return;
  uint32_t sp = ctx->state.gpr[1];
  while (out->frame_count < kGuestStackFramesMax) {
    uint32_t at;
    // A misaligned or out-of-RAM sp ends the walk; the frames found so far are kept.
    if ((sp & 3) || !ram_offset(sp, size, &at)) return;
    const uint32_t back_chain = zarn::be::load32(ram + at);
    // The back chain has to rise strictly, so a chain of 0 or a loop in damaged stack memory ends
    // the walk. A step of exactly 1 MiB still passes.
    if (back_chain <= sp || back_chain - sp > kLargestFrame) return;
    // A word at sp 0x80001000 holding 0x80001040 gives frame 0x80001040, with its return address
    // read from 0x80001044.
    uint32_t saved;
    if (!ram_offset(back_chain + 4, size, &saved)) return;
    out->frames[out->frame_count++] = {back_chain, zarn::be::load32(ram + saved)};
    sp = back_chain;
  }
}

}  // namespace

void snapshot_guest_state(const CpuContext* ctx, GuestSnapshot* out) {
  // Cleared first, so that an older snapshot in the same storage is not printed when there is no
  // context.
  out->valid = false;
  if (!ctx) return;
  std::memcpy(&out->state, &ctx->state, sizeof out->state);
  out->ticks = ctx->ticks;
  out->blocks = ctx->blocks;
  out->interrupts = ctx->interrupts_delivered;
  copy_history(ctx, out);
  walk_guest_stack(ctx, out);
  out->valid = true;
}

void describe_address(const CpuContext* ctx, uint32_t address, char* out, size_t capacity) {
  const char* module = "outside any module";
  if (ctx && ctx->modules) {
    for (uint64_t i = 0; i < ctx->modules->count; ++i) {
      const zarn::exec::ModuleRecord* m = ctx->modules->modules[i];
      // The first module that accepts the address wins; empty slots and modules without a lookup
      // are skipped.
      if (m && m->lookup && m->lookup(address)) {
        module = m->name;
        break;
      }
    }
  }
  uint32_t start = 0;
  const char* function = ctx ? zarn_hle_find_containing(ctx, address, &start) : nullptr;
  const size_t limit = capacity < 200 ? capacity : 200;
  if (function) std::snprintf(out, limit, "%08X %s+0x%X [%s]", address, function, address - start, module);
  else std::snprintf(out, limit, "%08X [%s]", address, module);
}

void write_guest_state_section(ReportText& text, const GuestSnapshot& g, const CpuContext* ctx, bool as_game_thread) {
  if (!ctx || !g.valid) {
    text.printf("guest: no state\n");
    return;
  }
  char a[200], b[200];
  text.printf("\n== Guest state (start of the current block: the generated code updates pc at block boundaries)%s\n",
              as_game_thread ? ""
                             : "\n   (the game thread was not the faulting thread: values copied while it was suspended)");
  describe_address(ctx, g.state.pc, a, sizeof a);
  describe_address(ctx, g.state.lr, b, sizeof b);
  text.printf("pc  %s\nlr  %s\n", a, b);
  text.printf("ctr %08X cr %08X xer %08X msr %08X srr0 %08X srr1 %08X\n", g.state.ctr, g.state.cr, g.state.xer,
              g.state.msr, g.state.srr0, g.state.srr1);
  for (int r = 0; r < 32; r += 8) {
    const uint32_t* v = g.state.gpr + r;
    text.printf("r%-2d %08X %08X %08X %08X %08X %08X %08X %08X\n", r, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
  text.printf("guest time %.3f s (ticks %llu), blocks %llu, delivered interrupts %llu\n",
              double(g.ticks) / double(kTicksPerSecond), (unsigned long long)g.ticks, (unsigned long long)g.blocks,
              (unsigned long long)g.interrupts);
  // Entry #0 is lr, whose text is still in b from above; the frames below reuse a alone.
  text.printf("guest call stack (lr, then the return addresses saved in the stack frames):\n  #0 %s\n", b);
  for (uint32_t i = 0; i < g.frame_count; ++i) {
    describe_address(ctx, g.frames[i].return_address, a, sizeof a);
    text.printf("  #%u %s (frame %08X)\n", i + 1, a, g.frames[i].frame);
  }
  const uint32_t count = g.history_count;
  // With 1000 entries, 936 are listed here as bare addresses, ten to a line, and the last 64 go
  // through describe_address below.
  if (count > kHistoryDescribed) {
    const uint32_t older = count - kHistoryDescribed;
    text.printf("older blocks (oldest to newest, %u of a %u-entry history, ZARN_GUEST_HISTORY%s):", older, g.history_size,
                count < g.history_available ? "; only the newest entries were copied" : "");
    for (uint32_t i = 0; i < older; ++i) text.printf("%s%08X", i % kHistoryPerLine == 0 ? "\n  " : " ", g.history[i]);
    text.printf("\n");
  }
  text.printf("last blocks run (oldest to newest):\n");
  // With 64 entries or fewer the list starts at 0; the test also keeps the unsigned subtraction
  // from wrapping.
  for (uint32_t i = count > kHistoryDescribed ? count - kHistoryDescribed : 0; i < count; ++i) {
    describe_address(ctx, g.history[i], a, sizeof a);
    text.printf("  %s\n", a);
  }
}

}  // namespace zarn::platform
