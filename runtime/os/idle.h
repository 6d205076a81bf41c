// Moving emulated time to the next event while the game only waits: the native idle step
// (no thread ready) and the time advance in both clock modes. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/os/os.h"

namespace zarn::os {

// Earliest deadline of a queued interrupt that could be delivered (number 32, or unmasked in
// both mask words); all ones when none. MSR.EE is not considered.
uint64_t next_event_deadline(CpuContext* ctx);
// Moves time towards `target` (all ones or a past target: nothing), then runs the clock step
// (zarn_cpu_update_time_base, with due native timers). Cycle clock: jumps there. Host clock:
// waits on the host counter, at most 4 ms per call.
void advance_time_to(CpuContext* ctx, uint64_t target);

}  // namespace zarn::os
