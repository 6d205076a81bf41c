/*
 * Starts the BP write mask with all 24 bits set and forgets array uploads.
 */
#include "platform/gx/gx_state.h"

#include "platform/gx/stream_format.h"

namespace corvane::gx {

GxState::GxState() { bp_regs[stream::kBpWriteMask] = 0xFFFFFF; }

void clear_array_uploads(GxState& state) {
  for (ArrayEntry& a : state.arrays) a.storage_range = 0;
}

}  // namespace corvane::gx
