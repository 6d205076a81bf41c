// The OS natives that go in first, right after the DOL scan: the output and halt natives of
// the native OS, then the module-link natives.
#include "runtime/hle/registry.h"
#include "runtime/hle/rel_link.h"
#include "runtime/user/user.h"

namespace {
OsOutputNatives g_output{};
}

void zarn_hle_set_os_output_natives(const OsOutputNatives& natives) { g_output = natives; }

void zarn_hle_register_os_natives(CpuContext* ctx) {
  char value[512];
  if (zarn_getenv_utf8("ZARN_FORCE_ARG", value, sizeof value)) zarn_hle_parse_force_args(ctx, value);
  if (g_output.os_report) zarn_hle_replace_all(ctx, "OSReport", g_output.os_report);
  if (g_output.vprintf) zarn_hle_replace_all(ctx, "vprintf", g_output.vprintf);
  if (g_output.os_panic) zarn_hle_replace_all(ctx, "OSPanic", g_output.os_panic);
  if (g_output.ppc_halt) zarn_hle_replace_all(ctx, "PPCHalt", g_output.ppc_halt);
  zarn_hle_replace_all(ctx, "OSLink", zarn::os::oslink_native);
  zarn_hle_replace_all(ctx, "OSUnlink", zarn::os::osunlink_native);
}
