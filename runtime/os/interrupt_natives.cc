// The interrupt-mask natives, __OSInterruptInit, set-up and the statistics line.
#include <cinttypes>
#include <cstdio>

#include "runtime/cpu/native_bridge.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/timeline.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

// The mask to add arrives in r3, and the OS mask from before the change goes back in r3, so the
// caller can tell which bits were already set.
bool n_mask(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).system_stats.masks;
  zarn_native_return(ctx, mask_interrupts(ctx, ctx->state.gpr[3]));
  return true;
}
bool n_unmask(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++os_of(ctx).system_stats.unmasks;
  zarn_native_return(ctx, unmask_interrupts(ctx, ctx->state.gpr[3]));
  return true;
}
// Puts the interrupt state in guest RAM into its starting form: an empty handler table, no user
// mask, and the OS mask set for numbers 0 to 26. The guest's exception handler is registered last,
// once the table and masks are valid.
bool n_interrupt_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  Os& os = os_of(ctx);
  PpcState& r = ctx->state;
  GuestRam ram(ctx);
  if (os.interrupt_table_var) ram.write32(os.interrupt_table_var, lowmem::kHandlerTable);
  for (uint32_t i = 0; i < 32; ++i) ram.write32(lowmem::kHandlerTable + 4 * i, 0);
  ram.write32(lowmem::kOsMask, 0);
  ram.write32(lowmem::kUserMask, 0);
  // Bit 0 is the highest, so 0xFFFFFFE0 covers numbers 0 to 26 and leaves 27 to 31 clear. Going
  // through mask_interrupts also refreshes the cached deadline.
  mask_interrupts(ctx, 0xFFFFFFE0u);
  // Exception 4 is the one deliver_native_interrupt passes for numbers below 32. Both addresses
  // must be known; otherwise the registration is left out and r3 is returned as it stands.
  if (os.external_interrupt_handler && os.set_exception_handler) {
    r.gpr[3] = 4;
    r.gpr[4] = os.external_interrupt_handler;
    call_guest(ctx, os.set_exception_handler);
  }
  zarn_native_return(ctx, r.gpr[3]);
  return true;
}

constexpr NativeEntry kInterruptNatives[] = {
    {"__OSMaskInterrupts", "OS", n_mask},
    {"__OSUnmaskInterrupts", "OS", n_unmask},
    {"__OSInterruptInit", "OS", n_interrupt_init},
};

}  // namespace

std::span<const NativeEntry> interrupt_natives() { return kInterruptNatives; }

// Can be called again: after a success it only opens the timeline, and after a failure the flag is
// still false, so the lookup is repeated.
bool setup_native_interrupts(CpuContext* ctx) {
  Os& os = os_of(ctx);
  zarn_timeline_open(ctx);  // ZARN_TIMELINE: the queue's posts, deliveries and cancels
  if (os.interrupts_set_up) return true;
  // The order must match the kOS indexes used with os.functions, because entry i receives the
  // address of name i.
  static const char* const kNames[kOsFunctionCount] = {
      "OSDisableScheduler", "OSEnableScheduler", "__OSReschedule", "OSLoadContext",
      "OSClearContext", "OSSetCurrentContext", "__OSMaskInterrupts", "__OSUnmaskInterrupts"};
  for (uint32_t i = 0; i < kOsFunctionCount; ++i) os.functions[i] = zarn_native_find(ctx, kNames[i]);
  // Only the first four are required, since delivery under the game's own scheduler calls or jumps
  // to them without a further test. The context functions are tested where they are used.
  for (uint32_t i = 0; i < 4; ++i) {
    if (!os.functions[i]) {
      std::fprintf(stderr, "zarn native: OS functions missing, the native interrupts will not be delivered\n");
      return false;
    }
  }
  // Delivery puts this address in LR, so its handler is installed before the interrupt hook.
  zarn_hle_install(ctx, kReturnFromReschedule, "return from __OSReschedule (native interrupt)",
                   return_from_reschedule);
  link_bridge_to_scheduler(ctx);
  zarn_cpu_set_interrupt_hook(ctx, deliver_native_interrupt);
  update_interrupt_deadline(ctx);
  os.interrupts_set_up = true;
  return true;
}

void print_interrupt_statistics(const CpuContext* ctx, FILE* f) {
  const Os& os = os_of(ctx);
  if (!os.interrupts_set_up) return;
  std::fprintf(f, "native interrupts: %" PRIu64 " delivered", os.stats.delivered);
  for (int n = 0; n < 32; ++n)
    if (os.stats.per_number[n]) std::fprintf(f, " (#%d: %" PRIu64 ")", n, os.stats.per_number[n]);
  if (os.stats.per_number[32]) std::fprintf(f, " (alarms: %" PRIu64 ")", os.stats.per_number[32]);
  std::fprintf(f, ", %u pending; nested calls %" PRIu64 " (%" PRIu64 " failures); deferred reschedules %" PRIu64 "\n",
               os.interrupts.count(), ctx->bridge.nested_calls, ctx->bridge.nested_failures,
               ctx->bridge.deferred_reschedules);
}

}  // namespace zarn::os
