// The native-call bridge: native prologue/epilogue with the deferred reschedule, nested guest
// calls through the return slots, the replacement table and the host-call hook.
// The state is the context's (ctx->bridge); main thread only, no locks.
#include "runtime/cpu/native_bridge.h"

#include <cstdio>
#include <cstring>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/run_loop.h"

namespace {

uint32_t probe(uint32_t address, uint32_t i) { return (i + (address / 4) * 433) & (kHleTableSize - 1); }

// What one nested run of guest code gave.
struct NestedRun {
  bool started;   // false: no return slot was free (the stop reason is set)
  bool returned;  // the guest reached the return slot
  uint32_t value;  // r3 at the return
  StopReason reason;  // what the nested dispatch stopped with
};

// The nested run both guest calls share: r3 up = the first min(count, 8) arguments, LR = a
// return slot whose continuation marks this run returned, pc = target, then dispatch until the
// guest returns there, a stop reason is set or `max_blocks` more blocks have run. The nested
// depth covers the run, so no thread switch happens inside it.
NestedRun run_nested(CpuContext* ctx, uint32_t target, const uint32_t* args, uint32_t count, uint64_t max_blocks) {
  GuestCallResult record{0, 0};
  GuestCallResult* record_ptr = &record;
  const uint32_t slot =
      zarn_hle_alloc_return_slot(ctx, 0, zarn_cpu_call_guest_done, &record_ptr, sizeof record_ptr);
  if (slot == 0) return NestedRun{false, false, 0, ctx->stop_reason};  // the tag: no slot
  PpcState& s = ctx->state;
  for (uint32_t i = 0; i < count && i < 8; ++i) s.gpr[3 + i] = args[i];
  s.lr = slot;
  s.pc = target;
  const RunLimits limits{ctx->blocks + max_blocks, 0.0};
  ctx->bridge.nested_depth++;
  const StopReason reason = dispatch(ctx, &limits);
  ctx->bridge.nested_depth--;
  return NestedRun{true, record.done != 0, record.value, reason};
}

}  // namespace

// ---- Natives ---------------------------------------------------------------------------------

void zarn_native_enter(CpuContext* ctx) {
  NativeBridge& b = ctx->bridge;
  if (b.interrupt_depth == 0) b.native_depth++;
}

bool zarn_native_run(CpuContext* ctx, NativeFn native, uint32_t address) {
  NativeBridge& b = ctx->bridge;
  const uint32_t depth = b.native_depth;
  const bool ran = native(ctx, address);
  // A native that switched threads or declined ends without zarn_native_return: whatever it
  // did, the natives around it see the depth they had.
  b.native_depth = depth;
  return ran;
}

void zarn_native_return(CpuContext* ctx, uint32_t result) {
  PpcState& s = ctx->state;
  NativeBridge& b = ctx->bridge;
  s.gpr[3] = result;
  s.pc = s.lr;
  if (b.interrupt_depth > 0) return;
  if (b.native_depth > 0) b.native_depth--;
  if (b.native_depth > 0 || !b.reschedule_pending) return;
  b.reschedule_pending = false;

  const BridgeOsLinks& os = b.os;
  if (os.native_os_active && os.native_os_active(ctx)) {
    if (os.enable_scheduler_count) os.enable_scheduler_count(ctx);
    if (ctx->stop_reason != StopReason::none) return;
    b.deferred_reschedules++;
    if (os.deferred_reschedule) os.deferred_reschedule(ctx, result);
    return;
  }
  if (os.os_enable_scheduler) zarn_cpu_call_guest(ctx, os.os_enable_scheduler, nullptr, 0, nullptr);
  if (!os.os_reschedule || ctx->stop_reason != StopReason::none) return;
  const uint32_t slot = zarn_hle_alloc_return_slot(ctx, s.pc, zarn_native_restore_r3, &result, 4);
  // The tag back means no slot: the stop is requested, the guest stays at the return address.
  if (slot == s.pc) return;
  s.lr = slot;
  s.pc = os.os_reschedule;
  b.deferred_reschedules++;
}

// ---- Registers kept across guest code ---------------------------------------------------------

KeptRegisters::KeptRegisters(const CpuContext* ctx) {
  const PpcState& s = ctx->state;
  std::memcpy(gpr_, s.gpr, sizeof gpr_);
  std::memcpy(gqr_, s.gqr, sizeof gqr_);
  std::memcpy(ps0_, s.ps0, sizeof ps0_);
  std::memcpy(ps1_, s.ps1, sizeof ps1_);
  pc_ = s.pc, lr_ = s.lr, ctr_ = s.ctr, cr_ = s.cr, xer_ = s.xer, fpscr_ = s.fpscr, msr_ = s.msr;
  srr0_ = s.srr0, srr1_ = s.srr1, reservation_ = s.reservation_valid;
}

void KeptRegisters::restore(CpuContext* ctx) const {
  restore_call(ctx, true);
  PpcState& s = ctx->state;
  std::memcpy(s.gqr, gqr_, sizeof gqr_);
  std::memcpy(s.ps0, ps0_, sizeof ps0_);
  std::memcpy(s.ps1, ps1_, sizeof ps1_);
  // A reservation lost meanwhile stays lost; the guest code cannot give one back.
  if (!reservation_) s.reservation_valid = 0;
}

void KeptRegisters::restore_call(CpuContext* ctx, bool whole_msr) const {
  PpcState& s = ctx->state;
  std::memcpy(s.gpr, gpr_, sizeof gpr_);
  s.pc = pc_, s.lr = lr_, s.ctr = ctr_, s.cr = cr_, s.xer = xer_, s.srr0 = srr0_, s.srr1 = srr1_;
  if (whole_msr) {
    s.fpscr = fpscr_;
    s.msr = msr_;
  } else {
    s.msr = (s.msr & ~kMsrEe) | (msr_ & kMsrEe);
  }
}

// ---- Guest calls -----------------------------------------------------------------------------

bool zarn_cpu_call_guest(CpuContext* ctx, uint32_t target, const uint32_t* args, uint32_t count,
                         uint32_t* result) {
  NativeBridge& b = ctx->bridge;
  const KeptRegisters saved(ctx);
  const StopReason caller_stop = ctx->stop_reason;
  ctx->state.msr &= ~kMsrEe;  // no interrupts inside the callback
  const NestedRun run = run_nested(ctx, target, args, count, kNestedCallBlockLimit);
  saved.restore_call(ctx, false);
  if (result) *result = run.returned ? run.value : 0;
  if (!run.started) {
    b.nested_failures++;
    return false;  // the stop reason stays set by the slot allocation
  }
  b.nested_calls++;
  if (run.returned) {
    ctx->stop_reason = caller_stop;
    return true;
  }
  b.nested_failures++;
  if (run.reason != StopReason::time_limit && run.reason != StopReason::stop_requested) {
    std::fprintf(stderr, "zarn native: the nested call to %08X did not return (%s)\n", target,
                 zarn_stop_reason_name(run.reason));
  }
  ctx->stop_reason = run.reason == StopReason::none ? StopReason::stop_requested : run.reason;
  return false;
}

bool zarn_hle_call_guest_sync(CpuContext* ctx, uint32_t target, const uint32_t* args, uint32_t count,
                              uint64_t budget, uint32_t* r3) {
  PpcState& s = ctx->state;
  const KeptRegisters saved(ctx);
  const StopReason caller_stop = ctx->stop_reason;
  s.gpr[1] = (s.gpr[1] & ~15u) - 256;  // a fresh frame below the caller's
  const NestedRun run = run_nested(ctx, target, args, count, budget);
  if (run.started && !run.returned) {
    std::fprintf(stderr, "zarn hle: the call to %08X did not return (%s)\n", target, zarn_stop_reason_name(run.reason));
  }
  // Every register as before the call; the guest memory keeps what the call wrote.
  saved.restore_call(ctx, true);
  // The call's own stops end with it: the stop request of its return and its budget running
  // out. Any other reason is the run's and reaches the caller's loop: an error, the game
  // halting, a stop asked for inside the call (the window closed) or for want of a return slot.
  const bool own_stop = run.returned || (run.started && run.reason == StopReason::block_limit);
  ctx->stop_reason = caller_stop != StopReason::none ? caller_stop : own_stop ? StopReason::none : run.reason;
  if (r3) *r3 = run.returned ? run.value : 0;
  return run.returned;
}

bool zarn_native_call_guest(CpuContext* ctx, uint32_t target, const uint32_t* args,
                            uint32_t count) {
  if (target == 0) return true;
  NativeBridge& b = ctx->bridge;
  if (b.interrupt_depth == 0 && !b.reschedule_pending) {
    const BridgeOsLinks& os = b.os;
    if (os.native_os_active && os.native_os_active(ctx)) {
      if (os.disable_scheduler_count) os.disable_scheduler_count(ctx);
      b.reschedule_pending = true;
    } else if (os.os_disable_scheduler) {
      zarn_cpu_call_guest(ctx, os.os_disable_scheduler, nullptr, 0, nullptr);
      b.reschedule_pending = true;
    }
  }
  return zarn_cpu_call_guest(ctx, target, args, count, nullptr);
}

// ---- Return slots ----------------------------------------------------------------------------

uint32_t zarn_hle_alloc_return_slot(CpuContext* ctx, uint32_t tag, ReturnContinuation fn,
                                    const void* data, uint32_t length) {
  for (uint32_t i = 0; i < kReturnSlotCount; ++i) {
    ReturnSlot& slot = ctx->bridge.slots[i];
    if (slot.in_use) continue;
    slot.in_use = 1;
    slot.tag = tag;
    slot.fn = fn;
    std::memset(slot.data, 0, sizeof slot.data);
    if (data) std::memcpy(slot.data, data, length < kReturnSlotData ? length : kReturnSlotData);
    return kReturnSlotBase + 4 * i;
  }
  std::fprintf(stderr, "zarn hle: no return slot left (%u in use)\n", kReturnSlotCount);
  zarn_cpu_request_stop(ctx);
  return tag;
}

bool zarn_is_return_slot(uint32_t address) { return (address & 0xFFFFFF00u) == kReturnSlotBase; }

uint32_t zarn_return_slots_in_use(const CpuContext* ctx) {
  uint32_t n = 0;
  for (const ReturnSlot& slot : ctx->bridge.slots) n += slot.in_use;
  return n;
}

void zarn_cpu_call_guest_done(CpuContext* ctx, uint32_t tag, void* data) {
  GuestCallResult* record;
  std::memcpy(&record, data, sizeof record);
  record->done = 1;
  record->value = ctx->state.gpr[3];
  zarn_cpu_request_stop(ctx);
}

void zarn_native_restore_r3(CpuContext* ctx, uint32_t tag, void* data) {
  uint32_t value;
  std::memcpy(&value, data, sizeof value);
  ctx->state.gpr[3] = value;
  ctx->state.pc = tag;
}

// ---- Replacement table and host calls --------------------------------------------------------

bool zarn_hle_table_insert(CpuContext* ctx, uint32_t address, NativeFn native, const char* name) {
  if (address == 0) return false;
  NativeBridge& b = ctx->bridge;
  for (uint32_t i = 0; i < kHleTableSize; ++i) {
    HleReplacement& e = b.table[probe(address, i)];
    if (e.address == address) {
      e.native = native;
      e.name = name;
      return true;
    }
    if (e.address == 0) {
      e = HleReplacement{address, native, name, 0};
      b.table_count++;
      return true;
    }
  }
  return false;
}

HleReplacement* zarn_hle_table_find(CpuContext* ctx, uint32_t address) {
  NativeBridge& b = ctx->bridge;
  if (b.table_count == 0 || address == 0) return nullptr;
  for (uint32_t i = 0; i < kHleTableSize; ++i) {
    HleReplacement& e = b.table[probe(address, i)];
    if (e.address == address) return &e;
    if (e.address == 0) return nullptr;
  }
  return nullptr;
}

uint32_t zarn_hle_table_count(const CpuContext* ctx) { return ctx->bridge.table_count; }

void zarn_hle_bridge_reset(CpuContext* ctx) {
  const BridgeOsLinks os = ctx->bridge.os;  // links belong to the native OS, not to a run
  ctx->bridge = NativeBridge{};
  ctx->bridge.os = os;
}

namespace {

// The host call of both entry points. The run loop asks at the start of a block; when the
// native declines, the block's own code runs next and, being a compiled hook site, asks again
// for the same call before it has done anything: that one question is answered from the memo
// (same address, same block count) and clears it. Every other call is asked, so a native
// that declines is asked once per call even when one chunk makes many calls.
bool host_call(CpuContext* ctx, uint32_t pc, bool from_run_loop) {
  if (zarn_is_return_slot(pc)) {
    uint32_t index = (pc - kReturnSlotBase) / 4;
    ReturnSlot& slot = ctx->bridge.slots[index];
    if (!slot.in_use || (pc & 3) != 0) {
      std::fprintf(stderr, "zarn hle: return to %08X without a call in progress\n", pc);
      zarn_cpu_request_stop(ctx);
      return true;
    }
    // Free the slot before the continuation: it may take slots of its own.
    ReturnSlot copy = slot;
    slot.in_use = 0;
    if (copy.fn) copy.fn(ctx, copy.tag, copy.data);
    return true;
  }
  HleReplacement* entry = zarn_hle_table_find(ctx, pc);
  if (!entry || !entry->native) return false;
  NativeBridge& b = ctx->bridge;
  const bool asked = b.declined_valid && pc == b.declined_pc && ctx->blocks == b.declined_blocks;
  b.declined_valid = false;
  if (asked && !from_run_loop) return false;
  if (b.fill_size) zarn_hle_fill_stack(ctx);
  bool ran = zarn_native_run(ctx, entry->native, pc);
  entry->calls++;
  if (ran) return true;
  if (from_run_loop) {
    b.declined_valid = true;
    b.declined_pc = pc;
    b.declined_blocks = ctx->blocks;
  }
  return false;
}

}  // namespace

bool zarn_hle_dispatch(CpuContext* ctx, uint32_t pc) { return host_call(ctx, pc, true); }
bool zarn_hle_host_call(CpuContext* ctx, uint32_t pc) { return host_call(ctx, pc, false); }

bool zarn_cpu_host_call(CpuContext* ctx, uint32_t pc) {
  return ctx->state.host_call ? ctx->state.host_call(ctx, pc) : false;
}

void zarn_hle_set_stack_fill(CpuContext* ctx, uint32_t size, uint8_t byte) {
  ctx->bridge.fill_size = size;
  ctx->bridge.fill_byte = byte;
}

void zarn_hle_fill_stack(CpuContext* ctx) {
  const uint32_t n = ctx->bridge.fill_size;
  const uint32_t r1 = ctx->state.gpr[1];
  if (n == 0 || r1 < zarn::cpu::kCachedBase || r1 - zarn::cpu::kCachedBase < n) return;
  const uint32_t word = 0x01010101u * ctx->bridge.fill_byte;
  for (uint32_t a = (r1 - n) & ~3u; a < (r1 & ~3u); a += 4) mem_write32(ctx, a, word);
}

// ---- Links and statistics --------------------------------------------------------------------

void zarn_bridge_set_os_links(CpuContext* ctx, const BridgeOsLinks& links) { ctx->bridge.os = links; }

void zarn_bridge_interrupt_enter(CpuContext* ctx) { ctx->bridge.interrupt_depth++; }
void zarn_bridge_interrupt_leave(CpuContext* ctx) {
  if (ctx->bridge.interrupt_depth > 0) ctx->bridge.interrupt_depth--;
}

BridgeStats zarn_bridge_stats(const CpuContext* ctx) {
  const NativeBridge& b = ctx->bridge;
  return BridgeStats{b.native_depth,   b.interrupt_depth, b.nested_depth,        b.reschedule_pending,
                     b.nested_calls, b.nested_failures, b.deferred_reschedules};
}
