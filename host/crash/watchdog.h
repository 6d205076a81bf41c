// The watchdog: notices when the game stops making progress, during start-up (window, setup
// menu, boot up to the first image) or in the game loop, and asks for a hang report without
// killing the game. One thread, "zarn watchdog", ticking once a second; the bookkeeping of a
// tick is the WatchdogTracker, which the thread feeds with the two progress counters.
#pragma once
#include <cstdint>

namespace zarn::platform {

struct CrashHandlerState;

inline constexpr uint32_t kHangReportsMax = 3;

class WatchdogTracker {
 public:
  WatchdogTracker(uint32_t game_loop_limit, uint32_t startup_limit)
      : game_loop_limit_(game_loop_limit), startup_limit_(startup_limit) {}

  struct Action {
    enum Kind : uint8_t { none, progressed, stalled } kind = none;
    bool startup = false;          // the phase of the stall
    uint32_t seconds = 0;          // without progress
    bool request_report = false;   // a stall: whether a hang report is asked for
    uint64_t seen_value = 0;       // the counter value at which the stall was seen
  };
  // One second passed: `heartbeat` and `startup` are the two counters now; `debugger` tells
  // that a debugger is attached (a stall is then marked but nothing else happens).
  Action tick(uint64_t heartbeat, uint64_t startup, bool debugger);

 private:
  uint32_t game_loop_limit_, startup_limit_;
  uint64_t last_value_ = 0;
  bool last_startup_ = true;
  uint32_t seconds_ = 0;
  bool reported_ = false;
  bool debugger_was_ = false;  // the stall was marked under a debugger: its end is not said either
  uint32_t requests_ = 0;
};

// The watchdog's line for a stall: phase, seconds and what follows.
void log_stall(const WatchdogTracker::Action& a);

// The thread routine; ends at the first tick after the stop flag is set.
void watchdog_thread(CrashHandlerState* s);

// True when a debugger is attached to the process.
bool debugger_attached();

}  // namespace zarn::platform
