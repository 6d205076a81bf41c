// The native timer table: up to 16 host callbacks due at an emulated tick. The game never sees
// them. Unordered array; removing an entry moves the last one into its place. Game thread only.
#pragma once
#include <cstdint>
#include <optional>

struct CpuContext;

namespace zarn::os {

using TimerFn = void (*)(CpuContext* ctx, uint64_t data);

struct NativeTimer {
  uint32_t id = 0;
  uint64_t deadline = 0;
  TimerFn callback = nullptr;
  uint64_t data = 0;
};

class NativeTimers {
 public:
  static constexpr uint32_t kCapacity = 16;

  // Returns the new id, or 0 when the table is full.
  uint32_t add(uint64_t deadline, TimerFn callback, uint64_t data);
  bool cancel(uint32_t id);
  // Removes and returns the due entry with the smallest deadline (first in the table on ties).
  std::optional<NativeTimer> take_due(uint64_t now);
  // Smallest deadline of the table; all ones when empty.
  uint64_t min_deadline() const;
  uint32_t count() const { return count_; }
  void set_next_id(uint32_t id) { next_id_ = id ? id : 1; }

 private:
  void remove_at(uint32_t index);
  NativeTimer entries_[kCapacity];
  uint32_t count_ = 0;
  uint32_t next_id_ = 1;
};

// The operations that keep the CPU context's cached timer deadline current. An add installs
// service_native_timers as the context's timer hook.
uint32_t add_native_timer(CpuContext* ctx, uint64_t deadline, TimerFn callback, uint64_t data);
void cancel_native_timer(CpuContext* ctx, uint32_t id);
// The timer hook: runs every due timer, one at a time in deadline order; a timer added as due
// by a callback runs in the same pass.
void service_native_timers(CpuContext* ctx);

}  // namespace zarn::os
