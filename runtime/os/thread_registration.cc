// Registration of the thread natives: the game's scheduler variables are located in its own
// SDK code, then the native scheduler takes charge.
#include <cstdio>
#include <string>

#include "runtime/cpu/guest_ram.h"
#include "runtime/hle/finders.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/scheduler.h"
#include "runtime/ppc/instruction.h"

namespace zarn::os {

namespace {

using ppc::kStw;
using ppc::kLwz;

// The floating-point error-handler slot of the game's OSCreateThread: lis rX / addi rY, rX /
// lwz rZ, 64(rY), the slot being the address built, plus 64.
uint32_t find_fp_error_slot(CpuContext* ctx, uint32_t create, uint32_t size) {
  // Slides a three-instruction window over the function. The load must use the register the addi
  // wrote, with displacement 64, so a built address of 80345600 gives the slot 80345640. The bound
  // `off + 12 <= size` keeps the third word inside the function. An unfound function or pattern
  // gives 0, and n_create_thread then skips its floating-point setup.
  const GuestRam ram(ctx);
  for (uint32_t off = 0; create && off + 12 <= size; off += 4) {
    const uint32_t w2 = ram.read32(create + off + 8);
    uint32_t built;
    if (zarn_hle_read_lis_addi(ctx, create, off, off + 4, &built) && ppc::opcode(w2) == kLwz &&
        ppc::ra(w2) == ppc::rd(ram.read32(create + off + 4)) && ppc::uimm(w2) == 64)
      return built + 64;
  }
  return 0;
}

// Fills in SchedulerVars from the game's code. r13 has to come first, since the later lookups
// resolve addresses relative to it. Missing scheduler variables stop the search with false;
// missing helper functions or floating-point variables do not.
bool locate_scheduler_variables(CpuContext* ctx) {
  SchedulerVars& v = os_of(ctx).vars;
  uint32_t size = 0;
  const uint32_t init_registers = zarn_hle_find_unique(ctx, "__init_registers", &size);
  // An evaluated r13 of 0 is treated as a failure too, because no r13-relative address could be
  // built on it.
  if (!zarn_hle_eval_register(ctx, init_registers, size, 13, &v.r13) || !v.r13) {
    v.r13 = 0;
    std::fprintf(stderr, "zarn native OS: the game's r13 not found (__init_registers)\n");
    return false;
  }
  // The small-data base every r13-relative finder adds to, for this and later subsystems.
  zarn_hle_set_sda_base(ctx, v.r13);
  // The last argument counts the matching r13-relative accesses: the first three stores in
  // __OSThreadInit are taken as the queue bits, the hint and the reschedule count, and the first
  // load as the switch callback. This relies on the order of the instructions in that function.
  const uint32_t init = zarn_hle_find_unique(ctx, "__OSThreadInit", nullptr);
  v.run_queue_bits = zarn_hle_sda_var(ctx, init, "__OSThreadInit", kStw, 0);
  v.run_queue_hint = zarn_hle_sda_var(ctx, init, "__OSThreadInit", kStw, 1);
  v.reschedule = zarn_hle_sda_var(ctx, init, "__OSThreadInit", kStw, 2);
  v.switch_callback = zarn_hle_sda_var(ctx, init, "__OSThreadInit", kLwz, 0);
  if (!v.run_queue_bits || !v.run_queue_hint || !v.reschedule || !v.switch_callback) {
    std::fprintf(stderr, "zarn native OS: scheduler variables not found (__OSThreadInit)\n");
    return false;
  }
  const uint32_t disable = zarn_hle_find_unique(ctx, "OSDisableScheduler", nullptr);
  // A cross-check on the counting above: the first store in OSDisableScheduler must hit the same
  // reschedule variable, or the addresses cannot be relied on.
  if (zarn_hle_sda_var(ctx, disable, "OSDisableScheduler", kStw, 0) != v.reschedule) {
    std::fprintf(stderr, "zarn native OS: Reschedule inconsistent between __OSThreadInit and OSDisableScheduler\n");
    return false;
  }
  uint32_t select_size = 0;
  const uint32_t select = zarn_hle_find_unique(ctx, "SelectThread", &select_size),
                 set_current = zarn_hle_find_unique(ctx, "OSSetCurrentContext", nullptr),
                 clear = zarn_hle_find_unique(ctx, "OSClearContext", nullptr);
  // These start at 0 because the chain below stops at its first failure; the error message then
  // shows which values were reached.
  uint32_t idle = 0, run_queue = 0, cleared = 0;
  // SelectThread is evaluated up to its first call of OSSetCurrentContext, where r3 holds the idle
  // context and r31 the run queue base. r3 at its first OSClearContext call must give the same
  // idle context, which confirms the result.
  const bool ok = select && set_current && clear &&
                  zarn_hle_eval_until(ctx, select, select_size, set_current, 0, 3, v.r13, 0, &idle) &&
                  zarn_hle_eval_until(ctx, select, select_size, set_current, 0, 31, v.r13, 0, &run_queue) &&
                  zarn_hle_eval_until(ctx, select, select_size, clear, 0, 3, v.r13, 0, &cleared) && cleared == idle;
  if (!ok) {
    std::fprintf(stderr,
                 "zarn native OS: RunQueue / IdleContext not found (SelectThread %08X, OSSetCurrentContext %08X, "
                 "OSClearContext %08X: %08X %08X %08X)\n",
                 select, set_current, clear, idle, run_queue, cleared);
    return false;
  }
  // Stored only after the check, so a failed search leaves these two fields untouched.
  v.idle_context = idle;
  v.run_queue = run_queue;
  v.os_disable_interrupts = zarn_hle_find_unique(ctx, "OSDisableInterrupts", nullptr);
  v.os_exit_thread = zarn_hle_find_unique(ctx, "OSExitThread", nullptr);
  v.save_fpu = zarn_hle_find_unique(ctx, "__OSSaveFPUContext", nullptr);
  v.load_fpu = zarn_hle_find_unique(ctx, "__OSLoadFPUContext", nullptr);
  v.send_message = zarn_hle_find_unique(ctx, "OSSendMessage", nullptr);
  v.receive_message = zarn_hle_find_unique(ctx, "OSReceiveMessage", nullptr);
  // Only a warning: the search still succeeds. The two message functions are not part of this
  // test.
  if (!v.os_disable_interrupts || !v.os_exit_thread || !v.save_fpu || !v.load_fpu)
    std::fprintf(stderr,
                 "zarn native OS: OS functions not found (OSDisableInterrupts, OSExitThread, __OSSave/LoadFPUContext)\n");
  uint32_t create_size = 0;
  const uint32_t create = zarn_hle_find_unique(ctx, "OSCreateThread", &create_size);
  // Used by n_create_thread for the initial FPSCR, and only when the error slot below is found and
  // its word is nonzero.
  v.fpscr_enable = zarn_hle_sda_var(ctx, create, "OSCreateThread", kLwz, 0);
  v.fp_error_slot = find_fp_error_slot(ctx, create, create_size);
  return true;
}

}  // namespace

// The order matters: locate the variables, activate the native scheduler, then replace functions.
// A failure in either of the first two steps returns before any function is replaced.
bool register_thread_natives(CpuContext* ctx) {
  Os& os = os_of(ctx);
  if (!locate_scheduler_variables(ctx)) {
    report_native_os_missing();
    return false;
  }
  if (!activate_native_os(ctx)) return false;  // it said why
  NativeGroup& group = os.threads = register_native_group(ctx, thread_natives());
  // The interrupt natives are added to the same group, so the count and the missing names in the
  // log cover both tables.
  group.replaced += register_natives(ctx, interrupt_natives(), &group.missing);
  // The idle routine gets an address of its own, kNativeIdle, so that it can be run like a guest
  // function.
  zarn_hle_install(ctx, kNativeIdle, "native OS idle", native_idle);
  // The exception and busy-wait hooks are set only now, when the scheduler state they work with is
  // in place.
  ctx->native_exception_hook = native_exception_hook;
  ctx->busywait_check = busywait_check;
  const SchedulerVars& v = os.vars;
  zarn_log(LogKind::native,
           "native OS: %u functions replaced, missing: %s; r13 %08X, RunQueue %08X, IdleContext %08X, "
           "Reschedule %08X, RunQueueBits %08X, RunQueueHint %08X",
           group.replaced, group.missing_text(), v.r13, v.run_queue, v.idle_context, v.reschedule,
           v.run_queue_bits, v.run_queue_hint);
  return true;
}

}  // namespace zarn::os
