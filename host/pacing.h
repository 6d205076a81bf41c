// How emulated time follows the host. "host clock": the context's real-time clock; "cycles
// paced on real time" (ZARN_PACING "throttle", the default): the cycle clock, held back at each
// emulated video field so that it does not run ahead of host time; "free cycles" (--clock
// cycles): the cycle clock as fast as the host runs it. The busy-wait recogniser answers
// polling loops with time only while paced (ZARN_IDLE_SKIP "0" keeps it off). Main thread only.
#pragma once
#include <cstdint>

struct CpuContext;

namespace zarn::host {

enum class PacingMode : uint32_t { host_clock = 0, paced_cycles = 1, free_cycles = 2 };
// "host clock", "cycles paced on real time", "free cycles".
const char* pacing_mode_name(PacingMode mode);

struct Pacer {
  CpuContext* ctx = nullptr;
  PacingMode mode = PacingMode::host_clock;
  double max_lag = 0.1;  // seconds behind host time that are caught up rather than dropped
  // The common reference point: host nanoseconds and emulated seconds taken together.
  int64_t host_anchor = 0;
  double emulated_anchor = 0;
  double throttle_seconds = 0, dropped_seconds = 0;
  uint64_t lag_drops = 0;
};

// At start-up, after the clock was chosen: the mode (free cycles when the command line chose
// the cycle clock, else ZARN_PACING; paced switches the context to its cycle clock),
// ZARN_MAX_LAG, the busy-wait recogniser with its line "game busy waits: host wait %s", and
// the anchors. Adds pace_field as a VI per-field hook; the machine must have a ViState.
void start_pacing(CpuContext* ctx, Pacer* pacer, bool cycle_clock_chosen);
// Removes the hook start_pacing added.
void stop_pacing(Pacer* pacer);
// The per-field step while paced: ahead of host time, sleeps (more than 2 ms: the lead less
// 1.5 ms) and then yields until host time has caught up; behind by more than the maximum lag,
// moves the anchors to now so the lag is dropped instead of caught up.
void pace_field(Pacer* pacer);

}  // namespace zarn::host
