/*
 * Reports the hardware access counters kept in the CPU context, as one line of JSON, a short text
 * or a table. Two arrays share the region index: the live counts, and the copy that the boot mark
 * sets aside. The short text and the total read the live array alone, while the JSON and the table
 * show both. Until the boot mark is made, the loading's accesses are still among the live counts.
 */
#include "host/hw_counts.h"

#include <algorithm>
#include <cstring>

#include "runtime/cpu/cpu_context.h"

namespace zarn::platform {
namespace {

using ull = unsigned long long;

uint64_t accesses(const HwRegionStats& s) { return s.reads + s.writes; }

}  // namespace

void hw_count_mark_boot(CpuContext* ctx) {
  // The copy has to come before the clear, or the loading's counts are lost. Both cover the whole
  // array, so the first-access fields start afresh too. A second call would replace the boot
  // counts with those gathered since the first.
  std::memcpy(ctx->hw_stats_boot, ctx->hw_stats, sizeof ctx->hw_stats);
  std::memset(ctx->hw_stats, 0, sizeof ctx->hw_stats);
  ctx->hw_stats_boot_marked = 1;
}

uint64_t hw_access_total(const CpuContext* ctx) {
  uint64_t total = 0;
  for (int r = 0; r <= kHwRegionOther; ++r) total += accesses(ctx->hw_stats[r]);
  return total;
}

void write_hw_count_json(const CpuContext* ctx, FILE* out) {
  uint64_t reads = 0, writes = 0;
  for (int r = 0; r <= kHwRegionOther; ++r) reads += ctx->hw_stats[r].reads, writes += ctx->hw_stats[r].writes;
  std::fprintf(out, "{\"format\":\"zarn-hwcount/1\",\"total\":{\"reads\":%llu,\"writes\":%llu},\"subsystems\":{",
               ull(reads), ull(writes));
  for (int r = 0; r < kHwRegionCount; ++r) {
    const HwRegionStats& s = ctx->hw_stats[r];
    std::fprintf(out, "%s\"%s\":{\"reads\":%llu,\"writes\":%llu", r ? "," : "", zarn_cpu_region_name(r), ull(s.reads),
                 ull(s.writes));
    // The first-access fields are printed only for a region with a count. Both branches also write
    // the brace that closes the region's object, left open above.
    if (accesses(s))
      std::fprintf(out, ",\"first\":{\"access\":\"%s\",\"address\":\"0x%08X\",\"pc\":\"0x%08X\",\"lr\":\"0x%08X\"}}",
                   s.first_is_write ? "write" : "read", s.first_address, s.first_pc, s.first_lr);
    else
      std::fputs(",\"first\":null}", out);
  }
  std::fputs("},\"boot\":{", out);
  for (int r = 0; r < kHwRegionCount; ++r) {
    const HwRegionStats& s = ctx->hw_stats_boot[r];
    std::fprintf(out, "%s\"%s\":{\"reads\":%llu,\"writes\":%llu}", r ? "," : "", zarn_cpu_region_name(r),
                 ull(s.reads), ull(s.writes));
  }
  std::fputs("}}", out);
}

char* hw_count_text(const CpuContext* ctx, char* buffer, size_t size) {
  if (size == 0) return buffer;
  size_t used = 0;
  buffer[0] = 0;
  for (int r = 0; r < kHwRegionCount && used + 1 < size; ++r) {
    const HwRegionStats& s = ctx->hw_stats[r];
    if (!accesses(s)) continue;
    const int n = std::snprintf(buffer + used, size - used, "%s%s=%llu/%llu", used ? " " : "", zarn_cpu_region_name(r),
                                ull(s.reads), ull(s.writes));
    if (n < 0) break;
    // snprintf returns the length it wanted, not the length it wrote, so the sum is capped at the
    // terminator's place. With size 10, "VI=12/3" gives 7; " PI=0/1" wants 7 more, the cap gives
    // 9, and the loop ends with "VI=12/3 P".
    used = std::min(size - 1, used + size_t(n));
  }
  if (used == 0) std::snprintf(buffer, size, "none");
  return buffer;
}

void print_hw_counts(const CpuContext* ctx, FILE* out) {
  std::fprintf(out, "hardware accesses (0xCC00xxxx, EFB, other): %llu total\n", ull(hw_access_total(ctx)));
  for (int r = 0; r < kHwRegionCount; ++r) {
    const HwRegionStats& s = ctx->hw_stats[r];
    if (!accesses(s)) continue;
    std::fprintf(out, "  %-6s reads %12llu  writes %12llu  first: %s %08X at pc=%08X (lr=%08X)\n",
                 zarn_cpu_region_name(r), ull(s.reads), ull(s.writes), s.first_is_write ? "write" : "read",
                 s.first_address, s.first_pc, s.first_lr);
  }
  if (!ctx->hw_stats_boot_marked) return;
  bool any = false;
  for (int r = 0; r < kHwRegionCount; ++r) {
    const HwRegionStats& s = ctx->hw_stats_boot[r];
    if (!accesses(s)) continue;
    std::fprintf(out, "%s %s=%llu/%llu (pc=%08X)", any ? "" : "  during boot (not counted above):",
                 zarn_cpu_region_name(r), ull(s.reads), ull(s.writes), s.first_pc);
    // The heading goes before the first boot region only, and the line end is written only if
    // there was one.
    any = true;
  }
  if (any) std::fputc('\n', out);
}

}  // namespace zarn::platform
