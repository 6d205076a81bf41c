// The asynchronous CARD calls: the completion reserved when a call is accepted, and the
// interrupt that delivers it to the game's callback 4050 ticks later.
#include "runtime/card/card_native_support.h"

#include "runtime/log/log.h"
#include "runtime/os/native_interrupts.h"
#include "runtime/os/natives.h"

namespace zarn::card {
namespace detail {

// A synchronous call, or one already accepted, passes straight through. Otherwise the channel
// becomes busy and the callback is stored with a provisional result of 0, which finish() replaces.
bool Call::accept() {
  if (!async || accepted) return accepted = true;
  CardState& c = card_of(ctx);
  // Channel 0 gives 10 and channel 1 gives 13. Masks count from the top bit, so 10 becomes
  // 0x00200000.
  const uint32_t number = channel * 3 + 10;
  c.busy[channel] = true;
  c.pending[channel] = {int32_t(channel), 0, callback};
  ++c.async_calls;
  if (const uint32_t unmask = os::os_function_address(ctx, os::kOSUnmaskInterrupts)) {
    const os::KeptRegisters saved(ctx);
    ctx->state.gpr[3] = 0x80000000u >> number;
    os::call_guest(ctx, unmask);
    saved.restore(ctx);
  } else {
    os::unmask_interrupts(ctx, 0x80000000u >> number);
  }
  if (!os::post_native_interrupt(ctx, number, ctx->ticks + kCompletionDelay, async_completion, channel)) {
    // No interrupt will come to clear the flag, so it is cleared here; `refused` makes finish()
    // answer kFatal.
    c.busy[channel] = false;
    refused = true;
    return false;
  }
  return accepted = true;
}

int32_t Call::finish(int32_t result) {
  if (refused) return kFatal;
  if (async && accepted) {
    // The game gets 0 now and the real result through the callback.
    card_of(ctx).pending[channel].result = result;
    return 0;
  }
  return result;
}

}  // namespace detail

void async_completion(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data) {
  CardState& c = card_of(ctx);
  const uint32_t channel = uint32_t(data) & 1;
  // Cleared before any guest code runs, so a new call started by the callback can mark the channel
  // busy again without this function undoing it.
  c.busy[channel] = false;
  const PendingCompletion p = c.pending[channel];
  if (const uint32_t mask = os::os_function_address(ctx, os::kOSMaskInterrupts)) {
    const os::KeptRegisters saved(ctx);
    ctx->state.gpr[3] = 0x80000000u >> number;
    os::call_guest(ctx, mask);
    saved.restore(ctx);
  }
  if (zarn_trace_on(LogKind::card))
    zarn_log(LogKind::card, "asynchronous callback %08X(%d, %d)", p.callback, p.channel, p.result);
  if (p.callback) {
    const uint32_t frame = os::enter_interrupt_frame(ctx);
    const uint32_t args[2] = {uint32_t(p.channel), uint32_t(p.result)};
    zarn_native_call_guest(ctx, p.callback, args, 2);
    os::leave_interrupt_frame(ctx, frame, context);
  }
}

}  // namespace zarn::card
