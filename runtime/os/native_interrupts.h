// The native interrupt queue: up to 128 guest-visible interrupts, each due from an emulated
// tick and delivered into the game's own interrupt model (mask words, current context, a frame
// on its stack, its scheduler) with a host callback as the handler. Game thread only.
#pragma once
#include <cstdint>

struct CpuContext;

namespace zarn::os {

// The handler: interrupt number, guest address of the interrupted context, data word.
using InterruptFn = void (*)(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data);

inline constexpr uint32_t kAlarmInterrupt = 32;  // the unmaskable event class of alarms

struct NativeInterrupt {
  uint32_t id = 0;
  uint32_t number = 0;
  uint64_t deadline = 0;
  InterruptFn callback = nullptr;
  uint64_t data = 0;
};

// rank x 32 + number, lower first, in the SDK's dispatch order; number < 32.
uint32_t interrupt_priority_class(uint32_t number);

class NativeInterrupts {
 public:
  static constexpr uint32_t kCapacity = 128;

  // Numbers above 32 are stored as 32. Returns the id, or 0 when the queue is full.
  uint32_t post(uint32_t number, uint64_t deadline, InterruptFn callback, uint64_t data);
  bool cancel(uint32_t id);
  const NativeInterrupt* find(uint32_t id) const;
  // Index of the entry to deliver at `now` under the combined mask word, or -1.
  int choose(uint64_t now, uint32_t mask) const;
  NativeInterrupt take(int index);
  // Earliest deadline among entries that the mask lets through (32 is never masked); a mask of
  // 0 gives the earliest of all.
  uint64_t deliverable_deadline(uint32_t mask) const;
  uint32_t count() const { return count_; }
  const NativeInterrupt& at(uint32_t i) const { return entries_[i]; }
  void set_next_id(uint32_t id) { next_id_ = id ? id : 1; }

 private:
  NativeInterrupt entries_[kCapacity];
  uint32_t count_ = 0;
  uint32_t next_id_ = 1;
};

// The combined mask of both low-memory words (OS | user).
uint32_t interrupt_mask(const CpuContext* ctx);
// Stores the earliest deadline of the queue, masked entries included, in the CPU context: the
// game may unmask with a plain store to a mask word, which nothing here sees, so the run loop
// must keep asking while a masked interrupt is due.
void update_interrupt_deadline(CpuContext* ctx);

uint32_t post_native_interrupt(CpuContext* ctx, uint32_t number, uint64_t deadline, InterruptFn callback,
                               uint64_t data);
bool cancel_native_interrupt(CpuContext* ctx, uint32_t id);
// The interrupt hook: the run loop calls it when MSR.EE is set and the deadline is reached.
void deliver_native_interrupt(CpuContext* ctx);
// The host call that the game's own __OSReschedule returns to after a native interrupt.
bool return_from_reschedule(CpuContext* ctx, uint32_t address);
inline constexpr uint32_t kReturnFromReschedule = 0xF0000800;

// A frame in which a native handler runs guest code; returns the fresh exception context.
uint32_t enter_interrupt_frame(CpuContext* ctx);
void leave_interrupt_frame(CpuContext* ctx, uint32_t frame_context, uint32_t interrupted);
// Set by a handler that must not cause a reschedule (an alarm that found nothing to do).
void mark_no_reschedule(CpuContext* ctx);

// Set and clear bits of the OS mask word (0x800000C4); both return the previous word.
uint32_t mask_interrupts(CpuContext* ctx, uint32_t mask);
uint32_t unmask_interrupts(CpuContext* ctx, uint32_t mask);

}  // namespace zarn::os
