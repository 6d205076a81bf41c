// The native-call bridge: native prologue/epilogue with the deferred reschedule, nested guest
// calls through the return slots, the replacement table and the host-call hook.
// Process-wide state, main thread only, no locks.
#include "runtime/cpu/native_bridge.h"

#include <cstdio>
#include <cstring>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/run_loop.h"

namespace {

struct ReturnSlot {
  uint8_t in_use;
  uint32_t tag;
  ReturnContinuation fn;
  alignas(8) uint8_t data[kReturnSlotData];
};

struct Bridge {
  ReturnSlot slots[kReturnSlotCount];
  HleReplacement table[kHleTableSize];
  uint32_t table_count;
  uint32_t native_depth;
  uint32_t interrupt_depth;
  uint32_t nested_depth;
  bool reschedule_pending;
  uint64_t nested_calls;
  uint64_t nested_failures;
  uint64_t deferred_reschedules;
  // The last declined replacement, so its native is not asked twice in one block.
  uint32_t declined_pc = 0xFFFFFFFF;
  uint64_t declined_blocks = ~uint64_t{0};
  uint32_t fill_size;
  uint8_t fill_byte;
  GuestCallResult* sync_result;
  BridgeOsLinks os;
};

constinit Bridge g_bridge{};

// A failure of the bridge itself (no slot to return into, a return without a call) is an
// error of the run, not a clean stop request.
void bridge_fault(CpuContext* ctx) { zarn_cpu_set_stop(ctx, StopReason::pc_outside_code); }

uint32_t probe(uint32_t address, uint32_t i) { return (i + (address / 4) * 433) & (kHleTableSize - 1); }

struct SavedRegisters {
  uint32_t gpr[32];
  uint32_t pc, lr, ctr, cr, xer, srr0, srr1, msr_ee;
  StopReason stop_reason;

  explicit SavedRegisters(const CpuContext* ctx) {
    const PpcState& s = ctx->state;
    std::memcpy(gpr, s.gpr, sizeof gpr);
    pc = s.pc; lr = s.lr; ctr = s.ctr; cr = s.cr; xer = s.xer; srr0 = s.srr0; srr1 = s.srr1;
    msr_ee = s.msr & kMsrEe;
    stop_reason = ctx->stop_reason;
  }
  void restore(CpuContext* ctx) const {
    PpcState& s = ctx->state;
    std::memcpy(s.gpr, gpr, sizeof gpr);
    s.pc = pc; s.lr = lr; s.ctr = ctr; s.cr = cr; s.xer = xer; s.srr0 = srr0; s.srr1 = srr1;
    s.msr = (s.msr & ~kMsrEe) | msr_ee;  // the other MSR bits stay as the guest left them
  }
};

}  // namespace

// ---- Natives ---------------------------------------------------------------------------------

void zarn_native_enter(CpuContext* ctx) {
  if (g_bridge.interrupt_depth == 0) g_bridge.native_depth++;
}

void zarn_native_return(CpuContext* ctx, uint32_t result) {
  PpcState& s = ctx->state;
  s.gpr[3] = result;
  s.pc = s.lr;
  if (g_bridge.interrupt_depth > 0) return;
  if (g_bridge.native_depth > 0) g_bridge.native_depth--;
  if (g_bridge.native_depth > 0 || !g_bridge.reschedule_pending) return;
  g_bridge.reschedule_pending = false;

  const BridgeOsLinks& os = g_bridge.os;
  if (os.native_os_active && os.native_os_active()) {
    if (os.enable_scheduler_count) os.enable_scheduler_count(ctx);
    if (ctx->stop_reason != StopReason::none) return;
    g_bridge.deferred_reschedules++;
    if (os.deferred_reschedule) os.deferred_reschedule(ctx, result);
    return;
  }
  if (os.os_enable_scheduler) zarn_cpu_call_guest(ctx, os.os_enable_scheduler, nullptr, 0, nullptr);
  if (!os.os_reschedule || ctx->stop_reason != StopReason::none) return;
  uint32_t slot = zarn_hle_alloc_return_slot(ctx, s.pc, zarn_native_restore_r3, &result, 4);
  if (slot == 0) return;  // the stop is requested; the guest never runs with LR = 0
  s.lr = slot;
  s.pc = os.os_reschedule;
  g_bridge.deferred_reschedules++;
}

// ---- Guest calls -----------------------------------------------------------------------------

bool zarn_cpu_call_guest(CpuContext* ctx, uint32_t target, const uint32_t* args, uint32_t count,
                         uint32_t* result) {
  PpcState& s = ctx->state;
  const SavedRegisters saved(ctx);
  GuestCallResult record{0, 0};
  GuestCallResult* record_ptr = &record;
  uint32_t slot = zarn_hle_alloc_return_slot(ctx, 0, zarn_cpu_call_guest_done, &record_ptr,
                                             sizeof record_ptr);
  if (slot == 0) {
    g_bridge.nested_failures++;
    if (result) *result = 0;
    return false;  // stop reason stays set by the slot allocation
  }
  const uint32_t n = count < 8 ? count : 8;
  for (uint32_t i = 0; i < n; ++i) s.gpr[3 + i] = args[i];
  s.lr = slot;
  s.pc = target;
  s.msr &= ~kMsrEe;  // no interrupts inside the callback
  g_bridge.nested_calls++;

  const RunLimits limits{ctx->blocks + kNestedCallBlockLimit, 0.0};
  g_bridge.nested_depth++;
  StopReason reason = dispatch(ctx, &limits);
  g_bridge.nested_depth--;
  const uint32_t returned_r3 = s.gpr[3];
  saved.restore(ctx);

  if (record.done) {
    ctx->stop_reason = saved.stop_reason;
    if (result) *result = record.value;
    (void)returned_r3;
    return true;
  }
  g_bridge.nested_failures++;
  if (reason != StopReason::time_limit && reason != StopReason::stop_requested) {
    std::fprintf(stderr, "zarn native: the nested call to %08X did not return (%s)\n", target,
                 zarn_stop_reason_name(reason));
  }
  ctx->stop_reason = reason == StopReason::none ? StopReason::stop_requested : reason;
  if (result) *result = 0;
  return false;
}

bool zarn_native_call_guest(CpuContext* ctx, uint32_t target, const uint32_t* args,
                            uint32_t count) {
  if (target == 0) return true;
  if (g_bridge.interrupt_depth == 0 && !g_bridge.reschedule_pending) {
    const BridgeOsLinks& os = g_bridge.os;
    if (os.native_os_active && os.native_os_active()) {
      if (os.disable_scheduler_count) os.disable_scheduler_count(ctx);
      g_bridge.reschedule_pending = true;
    } else if (os.os_disable_scheduler) {
      zarn_cpu_call_guest(ctx, os.os_disable_scheduler, nullptr, 0, nullptr);
      g_bridge.reschedule_pending = true;
    }
  }
  return zarn_cpu_call_guest(ctx, target, args, count, nullptr);
}

// ---- Return slots ----------------------------------------------------------------------------

uint32_t zarn_hle_alloc_return_slot(CpuContext* ctx, uint32_t tag, ReturnContinuation fn,
                                    const void* data, uint32_t length) {
  for (uint32_t i = 0; i < kReturnSlotCount; ++i) {
    ReturnSlot& slot = g_bridge.slots[i];
    if (slot.in_use) continue;
    slot.in_use = 1;
    slot.tag = tag;
    slot.fn = fn;
    std::memset(slot.data, 0, sizeof slot.data);
    if (data) std::memcpy(slot.data, data, length < kReturnSlotData ? length : kReturnSlotData);
    return kReturnSlotBase + 4 * i;
  }
  std::fprintf(stderr, "zarn hle: no return slot left (%u in use)\n", kReturnSlotCount);
  bridge_fault(ctx);
  return 0;
}

bool zarn_is_return_slot(uint32_t address) { return (address & 0xFFFFFF00u) == kReturnSlotBase; }

uint32_t zarn_return_slots_in_use() {
  uint32_t n = 0;
  for (const ReturnSlot& slot : g_bridge.slots) n += slot.in_use;
  return n;
}

void zarn_cpu_call_guest_done(CpuContext* ctx, uint32_t tag, void* data) {
  GuestCallResult* record;
  std::memcpy(&record, data, sizeof record);
  record->done = 1;
  record->value = ctx->state.gpr[3];
  zarn_cpu_request_stop(ctx);
}

void zarn_hle_set_sync_result(GuestCallResult* record) { g_bridge.sync_result = record; }

void zarn_hle_call_guest_sync_done(CpuContext* ctx, uint32_t tag, void* data) {
  if (GuestCallResult* record = g_bridge.sync_result) {
    record->done = 1;
    record->value = ctx->state.gpr[3];
  }
  zarn_cpu_request_stop(ctx);
}

void zarn_native_restore_r3(CpuContext* ctx, uint32_t tag, void* data) {
  uint32_t value;
  std::memcpy(&value, data, sizeof value);
  ctx->state.gpr[3] = value;
  ctx->state.pc = tag;
}

// ---- Replacement table and host calls --------------------------------------------------------

bool zarn_hle_table_insert(uint32_t address, NativeFn native, const char* name) {
  if (address == 0) return false;
  for (uint32_t i = 0; i < kHleTableSize; ++i) {
    HleReplacement& e = g_bridge.table[probe(address, i)];
    if (e.address == address) {
      e.native = native;
      e.name = name;
      return true;
    }
    if (e.address == 0) {
      e = HleReplacement{address, native, name, 0};
      g_bridge.table_count++;
      return true;
    }
  }
  return false;
}

HleReplacement* zarn_hle_table_find(uint32_t address) {
  if (g_bridge.table_count == 0 || address == 0) return nullptr;
  for (uint32_t i = 0; i < kHleTableSize; ++i) {
    HleReplacement& e = g_bridge.table[probe(address, i)];
    if (e.address == address) return &e;
    if (e.address == 0) return nullptr;
  }
  return nullptr;
}

uint32_t zarn_hle_table_count() { return g_bridge.table_count; }

void zarn_hle_bridge_reset() {
  BridgeOsLinks os = g_bridge.os;  // links belong to the native OS, not to a run
  g_bridge = Bridge{};
  g_bridge.os = os;
}

bool zarn_hle_host_call(CpuContext* ctx, uint32_t pc) {
  if (zarn_is_return_slot(pc)) {
    uint32_t index = (pc - kReturnSlotBase) / 4;
    ReturnSlot& slot = g_bridge.slots[index];
    if (!slot.in_use || (pc & 3) != 0) {
      std::fprintf(stderr, "zarn hle: return to %08X without a call in progress\n", pc);
      bridge_fault(ctx);
      return true;
    }
    // Free the slot before the continuation: it may take slots of its own.
    ReturnSlot copy = slot;
    slot.in_use = 0;
    if (copy.fn) copy.fn(ctx, copy.tag, copy.data);
    return true;
  }
  HleReplacement* entry = zarn_hle_table_find(pc);
  if (!entry || !entry->native) return false;
  if (pc == g_bridge.declined_pc && ctx->blocks == g_bridge.declined_blocks) return false;
  if (g_bridge.fill_size) zarn_hle_fill_stack(ctx);
  bool ran = entry->native(ctx, pc);
  entry->calls++;
  if (ran) return true;
  g_bridge.declined_pc = pc;
  g_bridge.declined_blocks = ctx->blocks;
  return false;
}

bool zarn_cpu_host_call(CpuContext* ctx, uint32_t pc) {
  return ctx->state.host_call ? ctx->state.host_call(ctx, pc) : false;
}

void zarn_hle_set_stack_fill(uint32_t size, uint8_t byte) {
  g_bridge.fill_size = size;
  g_bridge.fill_byte = byte;
}

void zarn_hle_fill_stack(CpuContext* ctx) {
  const uint32_t n = g_bridge.fill_size;
  const uint32_t r1 = ctx->state.gpr[1];
  if (n == 0 || r1 < 0x80000000u || r1 - 0x80000000u < n) return;
  const uint32_t word = 0x01010101u * g_bridge.fill_byte;
  for (uint32_t a = (r1 - n) & ~3u; a < (r1 & ~3u); a += 4) mem_write32(ctx, a, word);
}

// ---- Links and statistics --------------------------------------------------------------------

void zarn_bridge_set_os_links(const BridgeOsLinks& links) { g_bridge.os = links; }
const BridgeOsLinks& zarn_bridge_os_links() { return g_bridge.os; }

void zarn_bridge_interrupt_enter() { g_bridge.interrupt_depth++; }
void zarn_bridge_interrupt_leave() {
  if (g_bridge.interrupt_depth > 0) g_bridge.interrupt_depth--;
}

BridgeStats zarn_bridge_stats() {
  return BridgeStats{g_bridge.native_depth,  g_bridge.interrupt_depth, g_bridge.nested_depth,
                     g_bridge.reschedule_pending, g_bridge.nested_calls, g_bridge.nested_failures,
                     g_bridge.deferred_reschedules};
}

uint32_t zarn_cpu_nested_call_depth() { return g_bridge.nested_depth; }
