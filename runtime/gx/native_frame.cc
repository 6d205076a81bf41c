// The frame every GX native runs at its start and end.
#include "runtime/cpu/native_bridge.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/log/log.h"
#include "runtime/os/os.h"

namespace zarn::gx {

namespace {
// Gives natives their common entry and exit: native_enter yields the shared GxNatives, and
// native_return hands over the stream's blocks before finishing the call. Between them, helpers
// close a draw left open and reject bad arguments, logging only a limited number of reports.
constexpr uint64_t kReportedCalls = 8;
}  // namespace

void claim_fpu(CpuContext* ctx) {
  const os::Os* os = ctx->subsystems.os;
  if ((ctx->state.msr & kMsrFp) == 0 && os && os->native_active) zarn_cpu_fp_unavailable_now(ctx, ctx->state.pc);
}

void close_open_draw(CpuContext* ctx) {
  GxStream& s = gx_of(ctx).stream;
  // Cleared even when no draw is open.
  s.drop_after_draw = 0;
  if (!s.draw_open) return;
  // Only draws short of their vertices are counted; counting goes on after the eighth, but logging
  // stops.
  if (s.end() < s.draw_end && ++s.counters.calls_before_end <= kReportedCalls) {
    zarn_log(LogKind::unhandled,
             "native GX: GX call (pc %08X, lr %08X) before the end of the open draw's vertices (%llu bytes missing)",
             ctx->state.pc, ctx->state.lr, (unsigned long long)(s.draw_end - s.end()));
  }
  s.draw_open = false;
}

GxNatives& native_enter(CpuContext* ctx) {
  zarn_native_enter(ctx);
  return gx_of(ctx);
}

bool native_return(CpuContext* ctx, uint32_t value) {
  hand_over_blocks(gx_of(ctx).stream);
  zarn_native_return(ctx, value);
  return true;
}

bool argument_in_range(GxNatives& g, const char* native, const char* argument, uint32_t value, uint32_t limit) {
  // The limit itself is out of range. report_argument returns false, so a rejected value gives
  // false here too.
  return value < limit || report_argument(g, native, argument, value);
}

bool report_argument(GxNatives& g, const char* native, const char* argument, uint32_t value) {
  // One report for each pair of native and argument, whatever later values are.
  for (const auto& [n, a] : g.arguments.reported) {
    if (n == native && a == argument) return false;
  }
  g.arguments.reported.emplace_back(native, argument);
  zarn_log(LogKind::unhandled, "native GX: %s: %s %u out of range", native, argument, value);
  return false;
}

}  // namespace zarn::gx
