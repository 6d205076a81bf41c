// Names of stop reasons and hardware regions as reports print them.
#include "runtime/cpu/cpu_context.h"

// The reason's number is the table index, so the entries must stay in the numeric order of the
// stop reasons.
const char* zarn_stop_reason_name(uint32_t reason) {
  static const char* const kNames[] = {
      "none",
      "block limit reached",
      "time limit reached",
      "pc outside the recompiled code",
      "block without progress (pc not recognized by its module)",
      "PowerPC exception (stop requested)",
      "unhandled hardware access",
      "stop requested",
      "game halted (OSPanic or PPCHalt)",
      "stop requested (wrong module file: not the one that was recompiled)",
  };
  // Ten entries, so 9 is the last valid index and 10 gives "?"; the result is never null and can
  // go straight to a %s.
  return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "?";
}

const char* zarn_cpu_region_name(int region) {
  // Sized by the region count: a surplus name fails to compile, but a missing one leaves a null
  // entry.
  static const char* const kNames[kHwRegionCount] = {
      "CP", "PE", "VI", "PI", "MI", "DSP", "AR", "DI", "SI", "EXI", "AI", "WGPIPE", "EFB",
      "OTHER", "WGPIPE_OUTSIDE",
  };
  // Out of range, negatives included, gives null rather than "?", so test the result before
  // printing it.
  return region >= 0 && region < kHwRegionCount ? kNames[region] : nullptr;
}
