// Connects the CARD natives to the run loop: reads ZARN_CARD, finds the game's functions
// that CARDInit runs, and registers the 28 natives by SDK name on the native OS bound to the
// context (a companion name picks the right copy of a duplicated function). Called once at
// start-up by the host's native registration, on the main thread.
#pragma once
#include "runtime/cpu/cpu_context.h"

namespace zarn::card {

void register_card_natives(CpuContext* ctx);

}  // namespace zarn::card
