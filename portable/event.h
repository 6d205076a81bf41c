// A waitable flag on a futex, in place of the system's event objects: set, reset and a wait
// with a time limit. set(), reset() and wait() are plain system calls on one atomic word, so
// they are async-signal-safe: a signal handler may set an event or wait for one. Any thread.
#pragma once
#include <atomic>
#include <cstdint>

namespace zarn::sys {

class Event {
 public:
  // An auto-reset event lets one wait through per set() and is clear again afterwards; a
  // manual-reset event stays set until reset().
  enum Kind : uint8_t { auto_reset, manual_reset };
  explicit Event(Kind kind = auto_reset) : kind_(kind) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // True when the event was set within `timeout_ms` (negative: no limit).
  bool wait(int64_t timeout_ms);
  bool is_set() const { return state_.load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<uint32_t> state_{0};
  Kind kind_;
};

// Waits while `*word` holds `expected`, at most `timeout_ms` (negative: no limit); returns at
// once when it holds something else. Wakes may be spurious: callers re-check. Async-signal-safe.
void futex_wait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeout_ms);
void futex_wake_all(std::atomic<uint32_t>* word);

// A point `timeout_ms` from now on the system's monotonic clock, and the whole milliseconds left
// until it, rounded up (0 once it has passed). Kept in nanoseconds: on a clock of whole
// milliseconds a wait would end up to a millisecond before its limit. Async-signal-safe (unlike
// clock.h's counter, which calibrates on first use).
int64_t deadline_after_ms(int64_t timeout_ms);
int64_t ms_until(int64_t deadline);

}  // namespace zarn::sys
