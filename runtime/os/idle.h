// Moving emulated time to the next event while the game only waits: the native idle step
// (no thread ready) and the time advance in both clock modes. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/os/os.h"

namespace zarn::os {

// Earliest deadline of a queued interrupt that could be delivered (number 32, or unmasked in
// both mask words); all ones when none. MSR.EE is not considered.
uint64_t next_event_deadline(Os& os);
// Moves time towards `target` (all ones or a past target: nothing). Cycle clock: jumps there.
// Host clock: waits on the monotonic counter, at most 4 ms per call.
void advance_time_to(Os& os, uint64_t target);
// The ordinary time update: recomputes now from the clock and runs due native timers.
void update_time(Os& os);

}  // namespace zarn::os
