#include "runtime/os/messages.h"

#include "runtime/cpu/native_bridge.h"
#include "runtime/log/log.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

// Parks the current thread on `wait` until the other side acts. When no switch is possible
// the game's own entry is re-run with the same arguments, as the SDK's wait loop does.
void block(CpuContext* ctx, uint32_t wait, ThreadContinuation k, uint32_t entry, const char* name) {
  PpcState& r = ctx->state;
  uint32_t t = current_thread(ctx);
  if (zarn_cpu_nested_call_depth(ctx) > 0) {
    // A callback run by a native cannot give up the CPU: retrying would spin for ever.
    zarn_log(LogKind::os, "%s would block inside a nested guest call (thread %08X, lr %08X): run stopped",
             name, t, r.lr);
    zarn_cpu_set_stop(ctx, StopReason::halted);
    return_with_ee(ctx, 0, k.interrupts_enabled);
    return;
  }
  bool switched;
  if (t && GuestRam(ctx).read32(t + thr::kQueue) == wait) {
    // A retry after a refused switch: the thread already waits here, never link it twice.
    switched = select_thread(ctx, false, &k);
  } else {
    switched = sleep_on_queue(ctx, wait, &k);
  }
  if (switched) return;
  if (!entry) {
    zarn_log(LogKind::os, "%s cannot block (entry unknown): returns 0", name);
    return_with_ee(ctx, 0, k.interrupts_enabled);
    return;
  }
  r.gpr[3] = k.queue;
  r.gpr[4] = k.message;
  r.gpr[5] = k.flags;
  set_interrupts_enabled(ctx, k.interrupts_enabled);
  r.pc = entry;
}

}  // namespace

void receive_message(CpuContext* ctx, uint32_t q, uint32_t mp, uint32_t flags, bool ee) {
  Os& os = os_of(ctx);
  GuestRam ram(ctx);
  int32_t count = int32_t(ram.read32(q + msgq::kCount));
  int32_t cap = int32_t(ram.read32(q + msgq::kCapacity));
  if (count > 0 && cap > 0) {
    int32_t first = int32_t(ram.read32(q + msgq::kFirst));
    uint32_t index = uint32_t(first) % uint32_t(cap);
    if (mp) ram.write32(mp, ram.read32(ram.read32(q + msgq::kArray) + 4 * index));
    ram.write32(q + msgq::kFirst, (index + 1) % uint32_t(cap));
    ram.write32(q + msgq::kCount, uint32_t(count - 1));
    ThreadContinuation k{0, ThreadContinuation::return_value, 1, ee};
    if (!wake_queue(ctx, q + msgq::kSendQueue, &k)) return_with_ee(ctx, 1, ee);
    return;
  }
  if (flags & msgq::kBlock) {
    ThreadContinuation k{0, ThreadContinuation::retry_receive, 0, ee, q, mp, flags};
    block(ctx, q + msgq::kReceiveQueue, k, os.vars.receive_message, "OSReceiveMessage");
    return;
  }
  return_with_ee(ctx, 0, ee);
}

void send_message(CpuContext* ctx, uint32_t q, uint32_t msg, uint32_t flags, bool ee) {
  Os& os = os_of(ctx);
  GuestRam ram(ctx);
  int32_t count = int32_t(ram.read32(q + msgq::kCount));
  int32_t cap = int32_t(ram.read32(q + msgq::kCapacity));
  if (cap > 0 && count >= 0 && count < cap) {
    int32_t first = int32_t(ram.read32(q + msgq::kFirst));
    uint32_t index = (uint32_t(first) + uint32_t(count)) % uint32_t(cap);
    ram.write32(ram.read32(q + msgq::kArray) + 4 * index, msg);
    ram.write32(q + msgq::kCount, uint32_t(count + 1));
    ThreadContinuation k{0, ThreadContinuation::return_value, 1, ee};
    if (!wake_queue(ctx, q + msgq::kReceiveQueue, &k)) return_with_ee(ctx, 1, ee);
    return;
  }
  if (flags & msgq::kBlock) {
    ThreadContinuation k{0, ThreadContinuation::retry_send, 0, ee, q, msg, flags};
    block(ctx, q + msgq::kSendQueue, k, os.vars.send_message, "OSSendMessage");
    return;
  }
  return_with_ee(ctx, 0, ee);
}

}  // namespace zarn::os
