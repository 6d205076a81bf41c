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

// The host time the pacer reads and spends; the real one unless a test scripts it.
struct PacingClock {
  int64_t (*now_ns)(void* user);
  void (*sleep_ns)(void* user, uint64_t ns);
  void (*yield)(void* user);
  void* user = nullptr;
};
const PacingClock& real_pacing_clock();

// One sleep of a wait is at most this long, so that a long lead (emulated time that jumped
// ahead) never keeps the window's events waiting.
inline constexpr double kMaxPacingSleep = 0.02;
// Leads above this are slept (less the margin) before the yield loop reaches the target.
inline constexpr double kPacingSleepThreshold = 0.002;
inline constexpr double kPacingSleepMargin = 0.0015;

struct Pacer {
  CpuContext* ctx = nullptr;
  PacingMode mode = PacingMode::host_clock;
  double max_lag = 0.1;  // seconds behind host time that are caught up rather than dropped
  // The common reference point: host nanoseconds and emulated seconds taken together.
  int64_t host_anchor = 0;
  double emulated_anchor = 0;
  double throttle_seconds = 0, dropped_seconds = 0;
  uint64_t lag_drops = 0;
  const PacingClock* clock = &real_pacing_clock();
};

// What one paced field found: the lead or the lag in seconds (one of them 0) and whether the
// lag was dropped; `host_ns` is the host time it was measured at.
struct FieldPace {
  int64_t host_ns = 0;
  double ahead = 0, behind = 0;
  bool dropped = false;
};

// At start-up, after the clock was chosen: the mode (free cycles when the command line chose
// the cycle clock, else ZARN_PACING; paced switches the context to its cycle clock),
// ZARN_MAX_LAG and the busy-wait recogniser with its line "game busy waits: host wait %s".
void start_pacing(CpuContext* ctx, Pacer* pacer, bool cycle_clock_chosen);
// The common reference point, taken when the game is about to run its first block: the host
// time now and the emulated time the game starts at. The window start-up and the setup menu
// before it take seconds that the game never had to keep up with; anchored earlier, the first
// field would find them as lag and drop them. Emulated time starts here in every mode: the
// real-time clock is re-based to now.
void anchor_pacing(Pacer* pacer);
// The game thread's emulated time in seconds (other threads use the shared tick count).
double emulated_seconds(const CpuContext* ctx);
// The pacing of one field at emulated time `emulated` (paced mode only; other modes measure
// nothing). Ahead of host time: sleeps in pieces of at most kMaxPacingSleep while the lead is
// above the threshold (the last one cut short by the margin), asking `keep_waiting` between
// them (false ends the wait at once: the window asked to close), then yields until host time
// has caught up. Behind by more than the maximum lag: moves the anchors to now, so the lag is
// dropped instead of caught up.
FieldPace pace_field(Pacer* pacer, double emulated, bool (*keep_waiting)(void*) = nullptr, void* user = nullptr);

}  // namespace zarn::host
