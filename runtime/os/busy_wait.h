// Recognition of provably idle waiting, answered by moving emulated time to the next event:
// short polling loops in the main executable (no stores, no loop-carried registers, no native
// replacements, and the next iteration would branch back), and repeated OSYieldThread calls
// from one place with nothing happening in between. Advances are capped at 1 ms (40,500
// ticks) so that memory written by a device is noticed in time. Game thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

class GuestRam;
struct CpuContext;
struct PpcState;

namespace zarn::os {

inline constexpr uint64_t kBusyWaitStep = 40'500;

struct BusyLoop {
  uint32_t head = 0, branch = 0;
  uint64_t waits = 0;
};

struct BusyWait {
  bool active = false;
  bool created = false;
  std::vector<uint8_t> analysed, in_loop;  // one bit per RAM word
  std::vector<uint8_t> never;              // analysed and no loop: the context's busywait_never
  std::vector<BusyLoop> loops;              // at most 128
  uint64_t host_waits = 0, ticks_waited = 0;
  // Address range of the main executable's translated code; outside it nothing is checked.
  uint32_t code_begin = 0, code_end = 0;
  // Repeated-yield watch.
  bool armed = false, store_seen = false;
  uint32_t thread = 0, lr = 0, window_low = 0, window_high = 0;
  uint64_t delivered = 0, switches = 0, yield_skips = 0;
};

// Outcome of analysing a loop that starts at `start` (tests read it directly).
struct LoopAnalysis {
  bool ok = false;
  uint32_t head = 0, branch = 0;
};
LoopAnalysis analyse_busy_loop(const GuestRam& ram, uint32_t start);
// Runs one iteration of [head, branch] on a copy of the registers; true when it would branch
// back to the head (still waiting).
bool busy_loop_still_waiting(const GuestRam& ram, const PpcState& r, uint32_t head, uint32_t branch);

// ZARN_IDLE_SKIP, read by the host: switches the recogniser and installs the run loop's check.
bool busywait_enable(CpuContext* ctx, bool on);
// Run-loop check before a block at `pc`; true when time was advanced instead of running it.
// Loops that touch a native-replacement candidate are never skipped.
bool busywait_check(CpuContext* ctx, uint32_t pc);
void busywait_report(const CpuContext* ctx, FILE* stream);

void clear_busy_wait_watch(CpuContext* ctx);
// The OSYieldThread native with the repeated-yield rule.
bool yield_thread_native(CpuContext* ctx, uint32_t address);

}  // namespace zarn::os
