#include "runtime/gx/gx_report.h"

#include "runtime/gx/gx_natives.h"
#include "runtime/hle/registry.h"

namespace zarn::gx {

void print_gx_report(const CpuContext* ctx, FILE* out) {
  using ull = unsigned long long;
  const GxNatives* g = ctx->subsystems.gx;
  if (!g || !g->sdk.installed) {
    std::fputs("native GX: not installed\n", out);
    return;
  }
  const StreamCounters& c = g->stream.counters;
  const char* missing = zarn_hle_gx_missing(ctx);
  std::fprintf(out,
               "native GX: %llu draws opened by GXBegin, %llu inline vertex bytes (%llu writes to the pipe, of which "
               "%llu outside a draw), %llu 32-byte packets handed over, %llu draw finishes (%llu delivered), %llu GX "
               "calls before the end of a draw, %llu aborts; %llu vertex bytes produced natively (SDK shapes, of which "
               "%llu outside a draw); %u functions replaced, missing: %s\n",
               ull(c.draws_opened), ull(c.inline_vertex_bytes), ull(c.pipe_writes), ull(c.pipe_writes_outside),
               ull(c.blocks), ull(c.finishes_posted), ull(c.finishes_delivered), ull(c.calls_before_end),
               ull(c.aborts), ull(c.shape_vertex_bytes), ull(c.shape_bytes_outside), zarn_hle_gx_replaced(ctx),
               missing && *missing ? missing : "none");
  const CylinderState& cyl = g->cylinder;
  if (cyl.registered)
    std::fprintf(out, "native GX, SDK shapes: GXDrawCylinder %llu calls (%llu FPU claims, %llu failed nested calls)\n",
                 ull(cyl.calls), ull(cyl.fpu_claims), ull(cyl.failed_calls));
}

}  // namespace zarn::gx
