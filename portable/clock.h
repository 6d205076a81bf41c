// Monotonic time for the whole program: a counter that never goes back, with its frequency.
// Nanoseconds, from the time-stamp counter where it is invariant and trusted by the kernel
// (calibrated against the system clock on first use), else from the system clock.
// Safe from any thread.
#pragma once
#include <cstdint>

namespace zarn::sys {

// Ticks of the monotonic counter; one second is monotonic_frequency() ticks.
uint64_t monotonic_ticks();
uint64_t monotonic_frequency();

// The counter in nanoseconds.
int64_t monotonic_ns();

// Seconds between two readings of monotonic_ticks() (end may be before start: negative).
double ticks_to_seconds(int64_t ticks);

}  // namespace zarn::sys
