// Sleeps and yields of the calling thread.
#pragma once
#include <cstdint>

namespace zarn::sys {

// Sleeps at least `nanoseconds` (restarts after signals); 0 only yields.
void sleep_ns(uint64_t nanoseconds);
void sleep_ms(uint32_t milliseconds);
// Gives the rest of the time slice to another ready thread.
void yield_thread();

}  // namespace zarn::sys
