/*
 * Formats a stopped guest's CPU state and ranges of its memory as text on a stream the caller
 * supplies. The register report reads the context's saved state and counters, and passes the
 * context on for the hardware table; the memory dump translates each guest address to an offset
 * into the RAM buffer before loading. Some lines depend on the stop reason or a nonzero counter,
 * so the report's length varies.
 */
#include "host/guest_dump.h"

#include <algorithm>

#include "host/hw_counts.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::platform {
namespace {

using ull = unsigned long long;
constexpr int kExceptionVectors = 24;
constexpr uint32_t kVectorStep = 0x100;
constexpr uint32_t kWordsPerRow = 4;

double guest_seconds(uint64_t ticks) { return double(ticks) / double(kTicksPerSecond); }

}  // namespace

void print_guest_registers(CpuContext* ctx, FILE* out) {
  const PpcState& s = ctx->state;
  const zarn::exec::ModuleRecord* module = nullptr;
  const char* where = zarn_cpu_find_chunk(ctx, s.pc, &module) && module ? module->name : "outside any module";
  std::fprintf(out, "pc=%08X (%s) lr=%08X ctr=%08X cr=%08X xer=%08X msr=%08X\n", s.pc, where, s.lr, s.ctr, s.cr, s.xer,
               s.msr);
  std::fprintf(out, "srr0=%08X srr1=%08X dar=%08X dsisr=%08X hid2=%08X fpscr=%08X\n", s.srr0, s.srr1, s.dar, s.dsisr,
               s.hid2, s.fpscr);
  if (ctx->stop_reason == StopReason::exception)
    std::fprintf(out, "exception=%08X (program=%08X), srr0 at the time of the exception=%08X\n",
                 ctx->last_exception_bits, s.program_cause, ctx->last_exception_srr0);
  for (int row = 0; row < 32; row += 8) {
    std::fprintf(out, "r%-2d", row);
    for (int i = row; i < row + 8; ++i) std::fprintf(out, " %08X", s.gpr[i]);
    std::fputc('\n', out);
  }
  std::fprintf(out, "blocks=%llu cycles=%llu ticks=%llu (%.3f guest s) timebase=%llu; host waits %llu (%.3f guest s)\n",
               ull(ctx->blocks), ull(ctx->cycles), ull(ctx->ticks), guest_seconds(ctx->ticks), ull(s.tb),
               ull(ctx->idle_advances), guest_seconds(ctx->idle_ticks_skipped));
  std::fprintf(out, "delegated instructions=%llu icbi=%llu delivered interrupts=%llu\n",
               ull(ctx->delegated[kDelegatedTotal]), ull(ctx->icbi_count), ull(ctx->interrupts_delivered));
  std::fputs("exceptions handled by the host:", out);
  bool any = false;
  for (int v = 0; v < kExceptionVectors; ++v) {
    if (!ctx->exception_counts[v]) continue;
    // The index times 0x100 is the vector address: index 5 prints as 0500 and the last, 23, as
    // 1700.
    const uint32_t vector = uint32_t(v) * kVectorStep;
    std::fprintf(out, " %s(%04X)=%llu", zarn_cpu_exception_name(vector), vector, ull(ctx->exception_counts[v]));
    any = true;
  }
  std::fputs(any ? "\n" : " none\n", out);
  if (ctx->unhandled_count)
    std::fprintf(out, "unhandled hardware accesses=%llu, first: %s %08X at pc=%08X\n", ull(ctx->unhandled_count),
                 ctx->first_unhandled_is_write ? "write" : "read", ctx->first_unhandled_addr, ctx->first_unhandled_pc);
  print_hw_counts(ctx, out);
  std::fputs("last blocks (oldest to newest):", out);
  // The shortest of three limits wins: blocks recorded, ring size (the mask is widened before
  // adding one, so a full 32-bit mask can't wrap to zero) and the listing limit.
  const uint32_t n = uint32_t(std::min<uint64_t>({ctx->history_count, uint64_t(ctx->history_mask) + 1, kLastBlocksListed}));
  for (uint32_t i = 0; i < n; ++i) {
    // The mask folds the running count into the ring, which needs a power-of-two size. With count
    // 1000, mask 255 and n 64, i = 0 gives 936 & 255 = 168 and i = 63 gives 231.
    const uint32_t slot = (ctx->history_count - n + i) & ctx->history_mask;
    std::fprintf(out, "%s%08X", i % 8 == 0 ? "\n  " : " ", ctx->history[slot]);
  }
  std::fputc('\n', out);
}

void dump_guest_memory(const CpuContext* ctx, uint32_t address, uint32_t length, FILE* out) {
  // A 32-bit counter would wrap at lengths near 4 GiB and never end. Length 20 gives a row of four
  // words and a row of one; length 0 prints nothing.
  for (uint64_t row = 0; row < length; row += kWordsPerRow * 4) {
    std::fprintf(out, "  %08X:", uint32_t(address + row));
    for (uint64_t word = row; word < row + kWordsPerRow * 4 && word < length; word += 4) {
      if (const auto offset = zarn::cpu::mirror_or_physical_offset(uint32_t(address + word), 4, ctx->state.ram_size))
        std::fprintf(out, " %08X", zarn::be::load32(ctx->state.ram_base + *offset));
      else
        std::fputs(" --------", out);
    }
    std::fputc('\n', out);
  }
}

}  // namespace zarn::platform
