// The slice of the guest machine that the native OS works on: registers, big-endian RAM, the
// emulated clock, the cached device deadlines, the stop reason and the nested guest call.
// The run loop's CPU context owns one and hands it to the natives; game thread only, no locks.
#pragma once
#include <cstdint>
#include <functional>

#include "runtime/os/guest_ram.h"

namespace zarn::os {

inline constexpr uint64_t kNoDeadline = ~uint64_t{0};
inline constexpr uint64_t kTicksPerSecond = 40'500'000;
inline constexpr uint32_t kCyclesPerTick = 12;

// MSR bits the OS touches.
inline constexpr uint32_t kMsrEE = 0x8000;
inline constexpr uint32_t kMsrFP = 0x2000;
inline constexpr uint32_t kMsrRI = 0x0002;

// Stop reasons the native OS raises, numbered as the run loop's list. `fault` (corrupted guest
// records, a call that can never finish) ends the run as a halted game.
enum class Stop : int { none = 0, requested = 7, halted = 8, fault = 8 };

struct Registers {
  uint32_t gpr[32] = {};
  double ps0[32] = {};
  double ps1[32] = {};
  uint32_t pc = 0, lr = 0, ctr = 0, cr = 0, xer = 0, fpscr = 0, msr = 0, srr0 = 0, srr1 = 0;
  uint32_t gqr[8] = {};
  bool reservation = false;
};

enum class ClockMode : uint8_t { cycles, host };

// The emulated clock. In cycle mode now = executed_cycles / 12 + cycle_offset; in host mode now
// follows the monotonic counter from the reference pair (counter_ref, ticks_ref).
struct Clock {
  ClockMode mode = ClockMode::cycles;
  uint64_t now = 0;
  uint64_t executed_cycles = 0;
  uint64_t cycle_offset = 0;
  uint64_t time_base = 0;          // what the guest reads with mftb
  uint64_t time_base_stored = 0;   // the value the runtime last wrote there
  int64_t time_base_offset = 0;    // a game-written time base keeps its distance to now
  uint64_t counter_frequency = 1;
  uint64_t counter_ref = 0, ticks_ref = 0;
  // Host counter and wait, injected so that tests run on a scripted clock.
  std::function<uint64_t()> read_counter;
  std::function<void(uint64_t counter_ticks)> wait_counter;
  uint64_t advances = 0;
  uint64_t advanced_ticks = 0;
};

struct Machine {
  Registers r;
  GuestRam ram;
  Clock clock;
  uint64_t timer_deadline = kNoDeadline;
  uint64_t interrupt_deadline = kNoDeadline;
  Stop stop = Stop::none;
  uint8_t* locked_cache = nullptr;  // 16 KiB at 0xE0000000, when the CPU has one
  uint32_t hid0 = 0;
  const char* stop_message = nullptr;
  // Nested guest call: runs the guest function at `address` until it returns; false when the
  // call failed (the run loop counts it). Unset: every nested call fails.
  std::function<bool(Machine&, uint32_t address)> call_guest;
  int nested_depth = 0;  // running nested guest calls
  uint64_t nested_calls = 0, nested_failures = 0;

  void request_stop(Stop reason, const char* message = nullptr) {
    if (stop == Stop::none) {
      stop = reason;
      stop_message = message;
    }
  }
  bool nested_call(uint32_t address);
  // Native return convention: r3 = value, pc = lr.
  void native_return(uint32_t value) {
    r.gpr[3] = value;
    r.pc = r.lr;
  }
};

}  // namespace zarn::os
