// Connects the DVD drive to the run loop: opens the disc image, reads ZARN_DVD_RATE and
// registers the DVD natives by SDK name on the native OS bound to the context. Called once
// at start-up by the host's native registration, on the main thread.
#pragma once
#include "runtime/cpu/cpu_context.h"

namespace zarn::dvd {

void register_dvd_natives(CpuContext* ctx, const char* disc_root);

}  // namespace zarn::dvd
