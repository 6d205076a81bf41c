// Registration of the thread natives: the game's scheduler variables are located in its own
// SDK code, then the native scheduler takes charge.
#include <cstdio>
#include <string>

#include "runtime/cpu/guest_ram.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/locators.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/scheduler.h"

namespace zarn::os {

namespace {

bool locate_scheduler_variables(CpuContext* ctx) {
  const GuestRam ram(ctx);
  SchedulerVars& v = os_of(ctx).vars;
  v.r13 = find_r13(ctx);
  if (!v.r13) {
    std::fprintf(stderr, "zarn native OS: the game's r13 not found (__init_registers)\n");
    return false;
  }
  uint32_t init = unique_function(ctx, "__OSThreadInit");
  int32_t bits, hint, resched, callback;
  if (!r13_access(ctx, init, 36, 0, &bits, 256) || !r13_access(ctx, init, 36, 1, &hint, 256) ||
      !r13_access(ctx, init, 36, 2, &resched, 256) || !r13_access(ctx, init, 32, 0, &callback, 256)) {
    std::fprintf(stderr, "zarn native OS: scheduler variables not found (__OSThreadInit)\n");
    return false;
  }
  v.run_queue_bits = v.r13 + uint32_t(bits);
  v.run_queue_hint = v.r13 + uint32_t(hint);
  v.reschedule = v.r13 + uint32_t(resched);
  v.switch_callback = v.r13 + uint32_t(callback);
  int32_t check;
  if (!r13_access(ctx, unique_function(ctx, "OSDisableScheduler"), 36, 0, &check) || check != resched) {
    std::fprintf(stderr, "zarn native OS: Reschedule inconsistent between __OSThreadInit and OSDisableScheduler\n");
    return false;
  }
  uint32_t select = unique_function(ctx, "SelectThread"), set_current = unique_function(ctx, "OSSetCurrentContext"),
           clear = unique_function(ctx, "OSClearContext");
  RegisterValues at_set, at_clear;
  bool ok = select && set_current && clear && evaluate_until_call(ctx, select, set_current, v.r13, &at_set) &&
            evaluate_until_call(ctx, select, clear, v.r13, &at_clear) && (at_set.known & (1u << 3)) &&
            (at_set.known & (1u << 31)) && (at_clear.known & (1u << 3)) && at_clear.value[3] == at_set.value[3];
  if (!ok) {
    std::fprintf(stderr,
                 "zarn native OS: RunQueue / IdleContext not found (SelectThread %08X, OSSetCurrentContext %08X, "
                 "OSClearContext %08X: %08X %08X %08X)\n",
                 select, set_current, clear, at_set.value[3], at_set.value[31], at_clear.value[3]);
    return false;
  }
  v.idle_context = at_set.value[3];
  v.run_queue = at_set.value[31];
  v.os_disable_interrupts = unique_function(ctx, "OSDisableInterrupts");
  v.os_exit_thread = unique_function(ctx, "OSExitThread");
  v.save_fpu = unique_function(ctx, "__OSSaveFPUContext");
  v.load_fpu = unique_function(ctx, "__OSLoadFPUContext");
  v.send_message = unique_function(ctx, "OSSendMessage");
  v.receive_message = unique_function(ctx, "OSReceiveMessage");
  if (!v.os_disable_interrupts || !v.os_exit_thread || !v.save_fpu || !v.load_fpu)
    std::fprintf(stderr,
                 "zarn native OS: OS functions not found (OSDisableInterrupts, OSExitThread, __OSSave/LoadFPUContext)\n");
  uint32_t create = unique_function(ctx, "OSCreateThread");
  int32_t enable;
  if (r13_access(ctx, create, 32, 0, &enable, 128)) v.fpscr_enable = v.r13 + uint32_t(enable);
  for (uint32_t i = 0; create && i + 2 < 128; ++i) {
    uint32_t w0 = ram.read32(create + 4 * i), w1 = ram.read32(create + 4 * i + 4), w2 = ram.read32(create + 4 * i + 8);
    uint32_t rx = (w0 >> 21) & 31, ry = (w1 >> 21) & 31;
    if ((w0 >> 26) == 15 && ((w0 >> 16) & 31) == 0 && (w1 >> 26) == 14 && ((w1 >> 16) & 31) == rx &&
        (w2 >> 26) == 32 && ((w2 >> 16) & 31) == ry && (w2 & 0xFFFF) == 64) {
      v.fp_error_slot = (uint32_t(uint16_t(w0)) << 16) + uint32_t(int32_t(int16_t(uint16_t(w1)))) + 64;
      break;
    }
  }
  return true;
}

}  // namespace

bool register_thread_natives(CpuContext* ctx) {
  Os& os = os_of(ctx);
  if (!locate_scheduler_variables(ctx) || !activate_native_os(ctx)) {
    if (os.vars.r13 && os.vars.run_queue) {
      activate_native_os(ctx);  // prints the fatal lines
    } else {
      std::fprintf(stderr,
                   "zarn native OS: FATAL ERROR: SDK OS not recognized (scheduler variables not found);\n"
                   "this game cannot run without the native OS. See notes/hle.md (recognition by signature).\n");
    }
    return false;
  }
  std::string missing;
  uint32_t n = register_natives(ctx, thread_natives(), &missing);
  n += register_natives(ctx, interrupt_natives(), &missing);
  zarn_hle_install(ctx, kNativeIdle, "native OS idle", native_idle);
  ctx->native_exception_hook = native_exception_hook;
  ctx->busywait_check = busywait_check;
  const SchedulerVars& v = os.vars;
  zarn_log(LogKind::native,
           "native OS: %u functions replaced, missing: %s; r13 %08X, RunQueue %08X, IdleContext %08X, "
           "Reschedule %08X, RunQueueBits %08X, RunQueueHint %08X",
           n, missing.empty() ? "none" : missing.c_str(), v.r13, v.run_queue, v.idle_context, v.reschedule,
           v.run_queue_bits, v.run_queue_hint);
  return true;
}

}  // namespace zarn::os
