// "native GX: ..." of the final report: the GX stream's counters and the natives replaced, the
// native cylinder's line when it is installed, or "native GX: not installed". Main thread,
// after the run.
#pragma once
#include <cstdio>

#include "runtime/cpu/cpu_context.h"

namespace zarn::gx {

void print_gx_report(const CpuContext* ctx, FILE* out);

}  // namespace zarn::gx
