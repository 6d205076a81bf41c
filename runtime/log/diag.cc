#include "runtime/log/diag.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "portable/clock.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"

namespace {

constexpr uint32_t kDefaultEvents = 4096;

struct DiagState {
  std::once_flag once;
  std::atomic<DiagSlot*> slots{nullptr};
  uint32_t capacity = 0;
  std::atomic<uint64_t> counter{0};
};

DiagState& state() {
  static DiagState s;
  return s;
}

uint32_t thread_id() { return uint32_t(syscall(SYS_gettid)); }

}  // namespace

uint32_t zarn_diag_capacity_for(const char* value) {
  uint64_t wanted = kDefaultEvents;
  if (value && *value) {
    // A negative count switches the ring off, as 0 does; junk keeps the default with its line.
    if (zarn::unsigned_problem(value, 0, UINT64_MAX, zarn::kPrefixedBase, &wanted) == "is negative") return 0;
    wanted = zarn::setting_unsigned_or("ZARN_DIAG_EVENTS", value, 0, UINT64_MAX, kDefaultEvents, zarn::kPrefixedBase);
    if (wanted == 0) return 0;
  }
  uint32_t capacity = 16;
  while (capacity < wanted && capacity < (1u << 20)) capacity <<= 1;
  return capacity;
}

void zarn_diag_init() {
  DiagState& s = state();
  std::call_once(s.once, [&s] {
    const char* value = std::getenv("ZARN_DIAG_EVENTS");
    uint32_t capacity = zarn_diag_capacity_for(value);
    if (capacity == 0) {
      zarn_log(LogKind::platform, "diagnostic event ring disabled (ZARN_DIAG_EVENTS=0)");
      return;
    }
    s.capacity = capacity;
    s.slots.store(new DiagSlot[capacity], std::memory_order_release);
    if (value && *value) zarn_log(LogKind::platform, "diagnostic event ring: %u events (ZARN_DIAG_EVENTS)", capacity);
  });
}

void zarn_diag_event(DiagEventKind kind, uint64_t a, uint64_t b) {
  DiagState& s = state();
  DiagSlot* slots = s.slots.load(std::memory_order_acquire);
  if (!slots) return;
  uint64_t n = s.counter.fetch_add(1, std::memory_order_relaxed);
  int64_t time = int64_t(zarn::sys::monotonic_ticks());
  DiagSlot& slot = slots[n & (s.capacity - 1)];
  // A sequence lock without fences (which ThreadSanitizer cannot follow): each value is a
  // release store, so a reader that acquires one of them also sees the 0 stored before it and
  // drops the slot; the final release of the sequence publishes them all. On x86 these are
  // plain stores.
  slot.sequence.store(0, std::memory_order_relaxed);
  slot.time.store(time, std::memory_order_release);
  slot.a.store(a, std::memory_order_release);
  slot.b.store(b, std::memory_order_release);
  slot.kind.store(uint32_t(kind), std::memory_order_release);
  slot.thread.store(thread_id(), std::memory_order_release);
  slot.sequence.store(n + 1, std::memory_order_release);
}

const DiagSlot* zarn_diag_ring(uint32_t* capacity, uint64_t* count) {
  DiagState& s = state();
  DiagSlot* slots = s.slots.load(std::memory_order_acquire);
  if (capacity) *capacity = slots ? s.capacity : 0;
  if (count) *count = s.counter.load(std::memory_order_relaxed);
  return slots;
}

bool zarn_diag_read(const DiagSlot* ring, uint32_t index, DiagEvent* out) {
  if (!ring || !out) return false;
  const DiagSlot& slot = ring[index];
  uint64_t before = slot.sequence.load(std::memory_order_acquire);
  if (before == 0) return false;
  DiagEvent e;
  e.sequence = before;
  // Acquire loads: the check of the sequence below cannot move before them, and a value of a
  // newer write brings its 0 along (see zarn_diag_event).
  e.time = slot.time.load(std::memory_order_acquire);
  e.a = slot.a.load(std::memory_order_acquire);
  e.b = slot.b.load(std::memory_order_acquire);
  e.kind = slot.kind.load(std::memory_order_acquire);
  e.thread = slot.thread.load(std::memory_order_acquire);
  if (slot.sequence.load(std::memory_order_relaxed) != before) return false;
  *out = e;
  return true;
}

const char* zarn_frame_event_name(uint32_t kind) {
  static constexpr const char* kNames[] = {
      "none", "frame presented", "frame skipped", "display copy", "EFB->texture copy",
      "pipeline wait", "disc read", "save read", "save write", "save remove", "save move",
      "window", "setting", "DSP task", "audio", "watchdog", "note",
  };
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}
