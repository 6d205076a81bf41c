// Two process-wide counters that say the program is alive: the heartbeat, raised at every
// display copy of the game, and the start-up progress, raised by the hardware connect, the
// window start-up and every pass of the setup menu. The watchdog compares readings of both.
// Any thread may read them; the main thread raises them.
#pragma once
#include <atomic>
#include <cstdint>

namespace zarn::platform {

inline std::atomic<uint64_t> heartbeat{0};
inline std::atomic<uint64_t> startup_progress{0};

inline void raise_startup_progress() { startup_progress.fetch_add(1, std::memory_order_relaxed); }

}  // namespace zarn::platform
