/*
 * Holds host callbacks in a small unordered table and runs each once the context's tick count
 * reaches its deadline. The context caches the table's smallest deadline, so the free functions
 * refresh that copy after changing the table; a direct change to the table would leave it stale.
 */
#include "runtime/os/native_timers.h"

#include <cstdio>

#include "runtime/cpu/run_loop.h"
#include "runtime/os/os.h"

namespace zarn::os {

uint32_t NativeTimers::add(uint64_t deadline, TimerFn callback, uint64_t data) {
  if (count_ == kCapacity) {
    std::fprintf(stderr, "zarn native: too many native timers (%u)\n", kCapacity);
    return 0;
  }
  uint32_t id = next_id_;
  // Skips 0 on wrap, because 0 reports a refused add.
  next_id_ = next_id_ == 0xFFFFFFFFu ? 1 : next_id_ + 1;
  entries_[count_++] = NativeTimer{id, deadline, callback, data};
  return id;
}

void NativeTimers::remove_at(uint32_t index) {
  // Changes the order of ties: removing index 1 of deadlines 300, 100, 200a, 200b leaves 300,
  // 200b, 200a.
  entries_[index] = entries_[count_ - 1];
  --count_;
}

bool NativeTimers::cancel(uint32_t id) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].id == id && id != 0) {
      remove_at(i);
      return true;
    }
  }
  return false;
}

std::optional<NativeTimer> NativeTimers::take_due(uint64_t now) {
  int best = -1;
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].deadline <= now && (best < 0 || entries_[i].deadline < entries_[best].deadline))
      best = int(i);
  }
  if (best < 0) return std::nullopt;
  // Copied first, since remove_at may overwrite this slot.
  NativeTimer t = entries_[best];
  remove_at(uint32_t(best));
  return t;
}

uint64_t NativeTimers::min_deadline() const {
  uint64_t d = kNoDeadline;
  for (uint32_t i = 0; i < count_; ++i) d = entries_[i].deadline < d ? entries_[i].deadline : d;
  return d;
}

uint32_t add_native_timer(CpuContext* ctx, uint64_t deadline, TimerFn callback, uint64_t data) {
  Os& os = os_of(ctx);
  uint32_t id = os.timers.add(deadline, callback, data);
  zarn_cpu_set_timer(ctx, service_native_timers, os.timers.min_deadline());
  return id;
}

void cancel_native_timer(CpuContext* ctx, uint32_t id) {
  Os& os = os_of(ctx);
  os.timers.cancel(id);
  zarn_cpu_set_timer_deadline(ctx, os.timers.min_deadline());
}

void service_native_timers(CpuContext* ctx) {
  Os& os = os_of(ctx);
  for (;;) {
    auto due = os.timers.take_due(ctx->ticks);
    // Refreshed before the callback runs, which may itself add or cancel timers; the next round
    // searches the table afresh.
    zarn_cpu_set_timer_deadline(ctx, os.timers.min_deadline());
    if (!due) return;
    if (due->callback) due->callback(ctx, due->data);
  }
}

}  // namespace zarn::os
