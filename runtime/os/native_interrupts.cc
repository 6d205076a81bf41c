#include "runtime/os/native_interrupts.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/log/log.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/os.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

uint32_t interrupt_priority_class(uint32_t n) {
  uint32_t rank;
  if (n == 23) rank = 0;
  else if (n == 25) rank = 1;
  else if (n <= 4) rank = 2;
  else if (n == 22) rank = 3;
  else if (n == 24) rank = 4;
  else if (n == 18 || n == 19) rank = 5;
  else if (n == 26) rank = 6;
  else if ((n >= 6 && n <= 16) || n == 20 || n == 21) rank = 7;
  else if (n == 5) rank = 8;
  else if (n == 17) rank = 9;
  else rank = 10;
  return rank * 32 + n;
}

uint32_t NativeInterrupts::post(uint32_t number, uint64_t deadline, InterruptFn callback,
                                uint64_t data) {
  if (count_ == kCapacity) {
    std::fprintf(stderr, "zarn native: native interrupt queue full (%u)\n", kCapacity);
    return 0;
  }
  uint32_t id = next_id_;
  next_id_ = next_id_ == 0xFFFFFFFFu ? 1 : next_id_ + 1;
  entries_[count_++] = NativeInterrupt{id, number > 32 ? 32 : number, deadline, callback, data};
  return id;
}

bool NativeInterrupts::cancel(uint32_t id) {
  for (uint32_t i = 0; i < count_ && id != 0; ++i) {
    if (entries_[i].id == id) {
      take(int(i));
      return true;
    }
  }
  return false;
}

NativeInterrupt NativeInterrupts::take(int index) {
  NativeInterrupt e = entries_[index];
  entries_[index] = entries_[count_ - 1];
  --count_;
  return e;
}

static bool masked(uint32_t number, uint32_t mask) {
  return number < 32 && (mask & (0x80000000u >> number)) != 0;
}

int NativeInterrupts::choose(uint64_t now, uint32_t mask) const {
  int best = -1, best_event = -1;
  for (uint32_t i = 0; i < count_; ++i) {
    const NativeInterrupt& e = entries_[i];
    if (e.deadline > now) continue;
    if (e.number == kAlarmInterrupt) {
      if (best_event < 0) { best_event = int(i); continue; }
      const NativeInterrupt& b = entries_[best_event];
      if (e.deadline < b.deadline || (e.deadline == b.deadline && e.id < b.id)) best_event = int(i);
      continue;
    }
    if (masked(e.number, mask)) continue;
    if (best < 0) { best = int(i); continue; }
    const NativeInterrupt& b = entries_[best];
    uint32_t ce = interrupt_priority_class(e.number), cb = interrupt_priority_class(b.number);
    if (ce < cb || (ce == cb && (e.deadline < b.deadline || (e.deadline == b.deadline && e.id < b.id))))
      best = int(i);
  }
  return best >= 0 ? best : best_event;
}

uint64_t NativeInterrupts::deliverable_deadline(uint32_t mask) const {
  uint64_t d = kNoDeadline;
  for (uint32_t i = 0; i < count_; ++i) {
    if (masked(entries_[i].number, mask)) continue;
    if (entries_[i].deadline < d) d = entries_[i].deadline;
  }
  return d;
}

uint32_t interrupt_mask(const Os& os) {
  return os.m.ram.read32(lowmem::kOsMask) | os.m.ram.read32(lowmem::kUserMask);
}

void update_interrupt_deadline(Os& os) {
  os.m.interrupt_deadline = os.interrupts.deliverable_deadline(interrupt_mask(os));
}

uint32_t post_native_interrupt(Os& os, uint32_t number, uint64_t deadline, InterruptFn callback,
                               uint64_t data) {
  uint32_t id = os.interrupts.post(number, deadline, callback, data);
  update_interrupt_deadline(os);
  if (id && zarn_trace_on(LogKind::nirq))
    zarn_log(LogKind::nirq, "native interrupt %u posted (#%u, deadline %" PRIu64 ", now %" PRIu64 ")",
             number > 32 ? 32 : number, id, deadline, os.m.clock.now);
  return id;
}

bool cancel_native_interrupt(Os& os, uint32_t id) {
  bool found = os.interrupts.cancel(id);
  update_interrupt_deadline(os);
  return found;
}

uint32_t mask_interrupts(Os& os, uint32_t mask) {
  uint32_t old = os.m.ram.read32(lowmem::kOsMask);
  os.m.ram.write32(lowmem::kOsMask, old | mask);
  update_interrupt_deadline(os);
  return old;
}

uint32_t unmask_interrupts(Os& os, uint32_t mask) {
  uint32_t old = os.m.ram.read32(lowmem::kOsMask);
  os.m.ram.write32(lowmem::kOsMask, old & ~mask);
  update_interrupt_deadline(os);
  return old;
}

void mark_no_reschedule(Os& os) { os.no_reschedule = true; }

void deliver_native_interrupt(Os& os) {
  Machine& m = os.m;
  uint32_t c = m.ram.read32(lowmem::kCurrentContext);
  if (!(c & 0x80000000u) || !m.ram.contains(c, ctx::kSize) || os.interrupts.count() == 0) return;
  int index = os.interrupts.choose(m.clock.now, interrupt_mask(os));
  if (index < 0) {
    update_interrupt_deadline(os);
    return;
  }
  NativeInterrupt e = os.interrupts.take(index);
  update_interrupt_deadline(os);

  save_exception_context(m, c);
  m.r.srr0 = m.r.pc;
  m.r.srr1 = m.r.msr;
  m.r.msr = (m.r.msr & ~0x4EF32u) | 0x30u;
  m.r.reservation = false;
  m.r.gpr[3] = e.number < 32 ? 4 : 8;
  m.r.gpr[4] = c;
  uint32_t s = m.r.gpr[1];
  m.ram.write32(s - 8, s);
  m.ram.write32(s - 24, s - 8);
  m.ram.write32(s - 16, c);
  m.r.gpr[1] = s - 24;

  ++os.stats.delivered;
  ++os.stats.per_number[e.number];
  zarn_log(LogKind::nirq, "native interrupt %u delivered (#%u): pc=%08X, context %08X, delay %" PRIu64 " ticks",
           e.number, e.id, m.r.srr0, c, m.clock.now - e.deadline);

  if (os.native_active) {
    clear_busy_wait_watch(os);
    ++os.interrupt_depth;
    os.no_reschedule = false;
    if (e.number < 32) {
      enable_scheduler_count(os, +1);
      if (m.stop == Stop::none && e.callback) e.callback(os, e.number, c, e.data);
      enable_scheduler_count(os, -1);
    } else if (m.stop == Stop::none && e.callback) {
      e.callback(os, e.number, c, e.data);
    }
    --os.interrupt_depth;
    m.r.gpr[1] = s - 24;
    if (os.no_reschedule) {
      os.no_reschedule = false;
      load_thread_context(os, c);
    } else {
      reschedule_after_interrupt(os, c);
    }
    return;
  }
  // The game's own scheduler is in charge: bracket the handler with its disable/enable and let
  // its __OSReschedule pick the thread, returning through the host call to OSLoadContext.
  m.nested_call(os.functions[kOSDisableScheduler]);
  ++os.interrupt_depth;
  if (m.stop == Stop::none && e.callback) e.callback(os, e.number, c, e.data);
  --os.interrupt_depth;
  if (m.stop == Stop::none) m.nested_call(os.functions[kOSEnableScheduler]);
  m.r.gpr[1] = s - 24;
  m.r.lr = kReturnFromReschedule;
  m.r.pc = os.functions[kOSReschedule];
}

void return_from_reschedule(Os& os) {
  os.m.r.gpr[3] = os.m.ram.read32(os.m.r.gpr[1] + 8);
  os.m.r.pc = os.functions[kOSLoadContext];
}

uint32_t enter_interrupt_frame(Os& os) {
  Machine& m = os.m;
  uint32_t s = m.r.gpr[1];
  uint32_t b = s & ~31u;
  m.ram.write32(b - 736, s);
  m.ram.write32(b - 728, s);
  m.r.gpr[1] = b - 736;
  uint32_t x = b - 720;
  for (uint32_t i = 0; i < ctx::kSize; i += 4) m.ram.write32(x + i, 0);
  if (os.native_active) {
    clear_context(os, x);
    set_current_context(os, x);
  } else if (os.functions[kOSClearContext] && os.functions[kOSSetCurrentContext]) {
    m.r.gpr[3] = x;
    m.nested_call(os.functions[kOSClearContext]);
    m.r.gpr[3] = x;
    m.nested_call(os.functions[kOSSetCurrentContext]);
  }
  return x;
}

void leave_interrupt_frame(Os& os, uint32_t x, uint32_t c) {
  Machine& m = os.m;
  if (os.native_active) {
    clear_context(os, x);
    set_current_context(os, c);
  } else if (os.functions[kOSClearContext] && os.functions[kOSSetCurrentContext] && m.stop == Stop::none) {
    m.r.gpr[3] = x;
    m.nested_call(os.functions[kOSClearContext]);
    m.r.gpr[3] = c;
    m.nested_call(os.functions[kOSSetCurrentContext]);
  }
  m.r.gpr[1] = m.ram.read32(x - 8);
}

}  // namespace zarn::os
