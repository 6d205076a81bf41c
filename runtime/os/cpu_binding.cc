/*
 * Joins the native OS and video code, which works on a Machine, to the CPU core, which works on a
 * CpuContext. One process-wide binding holds the Machine as a mirror: natives and hooks copy the
 * context in, run, and copy the results back out, and a call into guest code swaps the two around
 * itself. The registrars search the game's code for its SDK functions, read variable addresses out
 * of their instructions and install native replacements through trampolines. Thread registration
 * must succeed before the alarm and system tables are installed, because they need the native OS
 * active and r13 known.
 */
#include "runtime/os/cpu_binding.h"

#include <cstdio>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/alarms.h"
#include "runtime/os/busy_wait.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/idle.h"
#include "runtime/os/natives.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/system_natives.h"

namespace zarn::os {

namespace {

// Member order matters: os is built on a reference to m, so m has to be declared, and therefore
// constructed, first. ctx stays null until bound_os sees its first context.
struct Binding {
  CpuContext* ctx = nullptr;
  Machine m;
  Os os{m};
  zarn::vi::ViState vi;
};

Binding& binding() {
  static Binding b;
  return b;
}

// Runs a guest function in the middle of a native. The mirror is written out first so the guest
// sees the native's changes, then read back because the guest may have changed any register. The
// arguments are r3 to r10, and the result is put into r3 of the mirror after the copy back, which
// would otherwise overwrite it.
bool call_guest(Machine& m, uint32_t address) {
  CpuContext* ctx = binding().ctx;
  uint32_t args[8];
  for (int i = 0; i < 8; ++i) args[i] = m.r.gpr[3 + i];
  sync_out(ctx, m);
  uint32_t result = 0;
  bool ok = zarn_cpu_call_guest(ctx, address, args, 8, &result);
  sync_in(ctx, m);
  m.r.gpr[3] = result;
  return ok;
}

// Passes guest stores on to the watch held by the mirror. sync_out installs this function only
// while a watch is set, but the watch can be removed before the next sync, hence the test.
void write_watch(uint32_t offset, uint8_t width, void*) {
  Machine& m = binding().m;
  if (m.ram.write_watch) m.ram.write_watch(offset, width);
}

// ---- natives through the bridge ---------------------------------------------------------

constexpr size_t kMaxNatives = 256;
struct Slot {
  NativeFn fn = nullptr;
  const char* name = nullptr;
};
// Entry i belongs to kTrampolines[i] for the whole run; entries are added at the end and never
// moved or freed, so a trampoline already handed out keeps its meaning.
Slot slots[kMaxNatives];
size_t slot_count = 0;

// The common path of the bridged natives. The mirror is copied back whatever the native returns,
// so register changes made before it returns false reach the context too.
bool run_native(size_t index, CpuContext* ctx, uint32_t address) {
  zarn_native_enter(ctx);
  Os& os = bound_os(ctx);
  sync_in(ctx, os.m);
  bool handled = slots[index].fn(os, address);
  sync_out(ctx, os.m);
  return handled;
}

// The bridge calls a plain function pointer that has no room for user data, so the slot index is
// compiled into the function itself, one instance per slot.
template <size_t I>
bool trampoline(CpuContext* ctx, uint32_t address) {
  return run_native(I, ctx, address);
}

template <size_t... I>
constexpr auto make_trampolines(std::index_sequence<I...>) {
  return std::array<::NativeFn, sizeof...(I)>{&trampoline<I>...};
}
constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kMaxNatives>{});

}  // namespace

::NativeFn bridge_native(NativeFn fn, const char* name) {
  // A function bridged before gets its old trampoline back, so registering one native under many
  // names costs a single slot. The slot keeps the first name.
  for (size_t i = 0; i < slot_count; ++i)
    if (slots[i].fn == fn) return kTrampolines[i];
  if (slot_count == kMaxNatives) {
    std::fprintf(stderr, "zarn native OS: too many natives (%zu): %s not replaced\n", kMaxNatives, name);
    return nullptr;
  }
  slots[slot_count] = Slot{fn, name};
  return kTrampolines[slot_count++];
}

namespace {

// Registers a table by SDK name; returns the number replaced and appends the missing names.
uint32_t register_table(CpuContext* ctx, std::span<const NativeEntry> table, std::string* missing) {
  uint32_t n = 0;
  for (const NativeEntry& e : table) {
    ::NativeFn fn = bridge_native(e.fn, e.name);
    // A name counts as missing both when the slot table is full and when the registry does not
    // replace it; either way registration goes on with the next entry.
    if (fn && zarn_hle_replace_in_library(ctx, e.name, e.library, fn)) {
      ++n;
    } else {
      if (!missing->empty()) *missing += " ";
      *missing += e.name;
    }
  }
  return n;
}

// ---- hooks ------------------------------------------------------------------------------

// Runs `f` on the bound Os with its machine mirrored from the context around the call.
template <typename F>
auto mirrored(CpuContext* ctx, F f) {
  Binding& b = binding();
  sync_in(ctx, b.m);
  // The result has to be held while sync_out runs, and a void call has nothing to hold, so the two
  // cases are separated at compile time.
  if constexpr (std::is_void_v<decltype(f(b.os))>) {
    f(b.os);
    sync_out(ctx, b.m);
  } else {
    auto result = f(b.os);
    sync_out(ctx, b.m);
    return result;
  }
}

// The enter and leave calls bracket the delivery inside the mirrored section, so both run between
// the copy in and the copy out.
void interrupt_hook(CpuContext* ctx) {
  mirrored(ctx, [](Os& os) {
    zarn_bridge_interrupt_enter();
    deliver_native_interrupt(os);
    zarn_bridge_interrupt_leave();
  });
}

void timer_hook(CpuContext* ctx) {
  mirrored(ctx, [](Os& os) { service_native_timers(os); });
}

bool exception_hook(CpuContext* ctx, uint32_t pending) {
  return mirrored(ctx, [pending](Os& os) { return native_exception_hook(os, pending); });
}

// Time that the check advances is moved in the mirror's clock; the copy out in mirrored is what
// brings it to the context's ticks.
bool busywait_hook(CpuContext* ctx, uint32_t pc) {
  return mirrored(ctx, [pc](Os& os) { return busywait_check(os, pc); });
}

bool idle_host_call(CpuContext* ctx, uint32_t) {
  mirrored(ctx, [](Os& os) { native_idle(os); });
  return true;
}

bool reschedule_return_host_call(CpuContext* ctx, uint32_t) {
  mirrored(ctx, [](Os& os) { return_from_reschedule(os); });
  return true;
}

// ---- code analysis ----------------------------------------------------------------------

uint32_t unique(const char* name) {
  // Gives 0 both for no match and for several, so a caller never works with an ambiguous address.
  // Callers use 0 as "not found".
  uint32_t count = 0;
  uint32_t a = zarn_hle_find(name, &count);
  return count == 1 ? a : 0;
}

// Values of the registers that simple constant code (lis/addi/ori, r13-relative addi) builds,
// followed from `fn` to the first bl to `target`.
struct RegisterValues {
  uint32_t value[32] = {};
  // Bit n says that value[n] can be relied on; a value whose bit is clear is left over or zero and
  // must not be read as a result.
  uint32_t known = 0;
};
// Walks at most 256 instructions in address order without following branches, and fails at the
// first blr. nth is the number of matching calls to skip, so 0 stops at the first call and 1 at
// the second. *out is written only on success.
bool evaluate_until_call(const GuestRam& ram, uint32_t fn, uint32_t target, uint32_t r13, RegisterValues* out,
                         uint32_t nth = 0) {
  RegisterValues v;
  v.value[13] = r13;
  v.known = 1u << 13;
  for (uint32_t pc = fn; pc < fn + 4 * 256; pc += 4) {
    uint32_t w = ram.read32(pc), op = w >> 26, d = (w >> 21) & 31, a = (w >> 16) & 31;
    int32_t imm = int16_t(uint16_t(w));
    if (w == kBlr) return false;
    // Primary opcode 18 with the low bits 01 is a relative bl. Its 26-bit offset is signed: for
    // 0x4BFFFFF1 the mask leaves 0x03FFFFF0, the sign bit is set, and subtracting 0x04000000 gives
    // -16.
    if (op == 18 && (w & 3) == 1) {
      int32_t li = int32_t(w & 0x03FFFFFC);
      if (li & 0x02000000) li -= 0x04000000;
      // The count goes down only for calls that reach the target, because the address comparison
      // is evaluated first.
      if (pc + uint32_t(li) == target && nth-- == 0) {
        *out = v;
        return true;
      }
      // Values in r14 to r31 stay known across calls, which is what lets a table address loaded
      // early into r31 be read at a later call.
      v.known &= ~0x1FF9u;  // a call leaves r0 and r3-r12 unknown
      continue;
    }
    bool ka = (v.known >> a) & 1;
    if (op == 15 && a == 0) { v.value[d] = uint32_t(imm) << 16; v.known |= 1u << d; continue; }
    // In addi a base field of 0 means the number zero, not r0. The immediate is signed: lis
    // r3,0x8035 followed by addi r3,r3,-0x100 gives 0x8034FF00.
    if (op == 14 && (a == 0 || ka)) { v.value[d] = (a ? v.value[a] : 0) + uint32_t(imm); v.known |= 1u << d; continue; }
    if (op == 24 && ((v.known >> d) & 1)) { v.value[a] = v.value[d] | (w & 0xFFFF); v.known |= 1u << a; continue; }
    if (op == 31 && ((w >> 1) & 1023) == 444 && d == ((w >> 11) & 31)) {  // mr
      if ((v.known >> d) & 1) { v.value[a] = v.value[d]; v.known |= 1u << a; } else v.known &= ~(1u << a);
      // The listed opcodes are stores and branches, where this field names a source register or is
      // not a register at all, so the known value survives them.
      continue;
    }
    // Anything else that writes a register in rD position makes it unknown.
    if (op != 36 && op != 37 && op != 38 && op != 44 && op != 47 && op != 52 && op != 54 && op != 16 && op != 18)
      v.known &= ~(1u << d);
  }
  return false;
}

// First r13-relative access of `op` (32 lwz, 36 stw) in the first `words` words; n-th match.
bool r13_access(const GuestRam& ram, uint32_t fn, uint32_t op, uint32_t nth, int32_t* disp, uint32_t words = 64) {
  // Matches are counted from 0 and the scan ends at the first blr. A function address of 0 fails
  // at once, so the result of unique can be passed in unchecked. The displacement is signed and
  // has to be added to r13.
  uint32_t seen = 0;
  for (uint32_t i = 0; fn && i < words; ++i) {
    uint32_t w = ram.read32(fn + 4 * i);
    if (w == kBlr) break;
    if ((w >> 26) == op && ((w >> 16) & 31) == 13 && seen++ == nth) {
      *disp = int16_t(uint16_t(w));
      return true;
    }
  }
  return false;
}

// Rebuilds r13 from the lis and the addi or ori that load it. With lis 0x8041 and addi -0x7F80 the
// result is 0x80410000 - 0x7F80 = 0x80408080. Returns 0 when the function is not unique or no lis
// to r13 is found.
uint32_t find_r13(const GuestRam& ram) {
  uint32_t fn = unique("__init_registers");
  uint32_t r13 = 0;
  bool have = false;
  for (uint32_t pc = fn; fn && pc < fn + 4 * 64; pc += 4) {
    uint32_t w = ram.read32(pc), op = w >> 26, d = (w >> 21) & 31, a = (w >> 16) & 31;
    if (w == kBlr) break;
    if (op == 15 && a == 0 && d == 13) { r13 = uint32_t(uint16_t(w)) << 16; have = true; }
    else if (op == 14 && d == 13 && a == 13) r13 += uint32_t(int32_t(int16_t(uint16_t(w))));
    else if (op == 24 && a == 13 && d == 13) r13 |= w & 0xFFFF;
  }
  return have ? r13 : 0;
}

// Finds the scheduler's variables by where known SDK functions access them. False means that r13,
// the r13-relative variables or the queue and idle context were not established; the items looked
// up after those are optional and stay at their previous value or 0.
bool locate_scheduler_variables(Os& os) {
  const GuestRam& ram = os.m.ram;
  SchedulerVars& v = os.vars;
  v.r13 = find_r13(ram);
  if (!v.r13) {
    std::fprintf(stderr, "zarn native OS: the game's r13 not found (__init_registers)\n");
    return false;
  }
  uint32_t init = unique("__OSThreadInit");
  int32_t bits, hint, resched, callback;
  // Relies on the order of accesses in __OSThreadInit: its first three stores through r13 are
  // taken as bits, hint and reschedule flag, and its first load as the switch callback.
  if (!r13_access(ram, init, 36, 0, &bits, 256) || !r13_access(ram, init, 36, 1, &hint, 256) ||
      !r13_access(ram, init, 36, 2, &resched, 256) || !r13_access(ram, init, 32, 0, &callback, 256)) {
    std::fprintf(stderr, "zarn native OS: scheduler variables not found (__OSThreadInit)\n");
    return false;
  }
  v.run_queue_bits = v.r13 + uint32_t(bits);
  v.run_queue_hint = v.r13 + uint32_t(hint);
  v.reschedule = v.r13 + uint32_t(resched);
  v.switch_callback = v.r13 + uint32_t(callback);
  int32_t check;
  // A second function has to agree on the reschedule flag. If the stores in __OSThreadInit came in
  // another order, this comparison would fail instead of letting wrong addresses through.
  if (!r13_access(ram, unique("OSDisableScheduler"), 36, 0, &check) || check != resched) {
    std::fprintf(stderr, "zarn native OS: Reschedule inconsistent between __OSThreadInit and OSDisableScheduler\n");
    return false;
  }
  uint32_t select = unique("SelectThread"), set_current = unique("OSSetCurrentContext"),
           clear = unique("OSClearContext");
  // SelectThread passes the idle context in r3 to both calls and holds the run queue in r31.
  // Requiring the same r3 at both calls confirms that the register tracking followed the code
  // correctly.
  RegisterValues at_set, at_clear;
  bool ok = select && set_current && clear && evaluate_until_call(ram, select, set_current, v.r13, &at_set) &&
            evaluate_until_call(ram, select, clear, v.r13, &at_clear) && (at_set.known & (1u << 3)) &&
            (at_set.known & (1u << 31)) && (at_clear.known & (1u << 3)) &&
            at_clear.value[3] == at_set.value[3];
  if (!ok) {
    std::fprintf(stderr,
                 "zarn native OS: RunQueue / IdleContext not found (SelectThread %08X, OSSetCurrentContext %08X, "
                 "OSClearContext %08X: %08X %08X %08X)\n",
                 select, set_current, clear, at_set.value[3], at_set.value[31], at_clear.value[3]);
    return false;
  }
  v.idle_context = at_set.value[3];
  v.run_queue = at_set.value[31];
  v.os_disable_interrupts = unique("OSDisableInterrupts");
  v.os_exit_thread = unique("OSExitThread");
  v.save_fpu = unique("__OSSaveFPUContext");
  v.load_fpu = unique("__OSLoadFPUContext");
  v.send_message = unique("OSSendMessage");
  v.receive_message = unique("OSReceiveMessage");
  // These four are reported but do not fail the search. The message functions above are not
  // reported at all; they are simply 0 when not found.
  if (!v.os_disable_interrupts || !v.os_exit_thread || !v.save_fpu || !v.load_fpu)
    std::fprintf(stderr, "zarn native OS: OS functions not found (OSDisableInterrupts, OSExitThread, __OSSave/LoadFPUContext)\n");
  uint32_t create = unique("OSCreateThread");
  int32_t enable;
  if (r13_access(ram, create, 32, 0, &enable, 128)) v.fpscr_enable = v.r13 + uint32_t(enable);
  // Looks for lis rx, addi ry,rx and lwz at 64(ry) in a row; the bound i + 2 keeps all three words
  // within the first 128.
  for (uint32_t i = 0; create && i + 2 < 128; ++i) {
    uint32_t w0 = ram.read32(create + 4 * i), w1 = ram.read32(create + 4 * i + 4), w2 = ram.read32(create + 4 * i + 8);
    uint32_t rx = (w0 >> 21) & 31, ry = (w1 >> 21) & 31;
    if ((w0 >> 26) == 15 && ((w0 >> 16) & 31) == 0 && (w1 >> 26) == 14 && ((w1 >> 16) & 31) == rx &&
        (w2 >> 26) == 32 && ((w2 >> 16) & 31) == ry && (w2 & 0xFFFF) == 64) {
      // The low half is signed and the load offset is added last: 0x8034 with -0x1000 gives
      // 0x8033F000, and adding 64 gives 0x8033F040.
      v.fp_error_slot = (uint32_t(uint16_t(w0)) << 16) + uint32_t(int32_t(int16_t(uint16_t(w1)))) + 64;
      break;
    }
  }
  return true;
}

// The pointer returned belongs to s, so s must outlive its use; the callers pass a local string
// that lasts through the log call.
const char* or_none(const std::string& s) { return s.empty() ? "none" : s.c_str(); }

}  // namespace

// Loads the mirror from the context. Whatever a native is to see must be copied here, and whatever
// it may change must also be copied back in sync_out.
void sync_in(CpuContext* ctx, Machine& m) {
  PpcState& s = ctx->state;
  for (int i = 0; i < 32; ++i) {
    m.r.gpr[i] = s.gpr[i];
    m.r.ps0[i] = s.ps0[i];
    m.r.ps1[i] = s.ps1[i];
  }
  m.r.pc = s.pc; m.r.lr = s.lr; m.r.ctr = s.ctr; m.r.cr = s.cr; m.r.xer = s.xer;
  m.r.fpscr = s.fpscr; m.r.msr = s.msr; m.r.srr0 = s.srr0; m.r.srr1 = s.srr1;
  for (int i = 0; i < 8; ++i) m.r.gqr[i] = s.gqr[i];
  m.r.reservation = s.reservation_valid != 0;
  // The RAM view is rebuilt only when the base or size changed. The watch is carried over by hand
  // because the new view starts without it.
  if (m.ram.base() != s.ram_base || m.ram.size() != s.ram_size) {
    auto watch = std::move(m.ram.write_watch);
    m.ram = GuestRam(s.ram_base, s.ram_size);
    m.ram.write_watch = std::move(watch);
  }
  Clock& c = m.clock;
  c.mode = ctx->clock_mode == 1 ? ClockMode::cycles : ClockMode::host;
  c.now = ctx->ticks;
  c.executed_cycles = ctx->cycles;
  c.cycle_offset = ctx->cycle_tick_base;
  c.time_base = s.tb;
  c.time_base_stored = ctx->tb_last;
  c.time_base_offset = int64_t(ctx->tb_offset);
  c.counter_ref = ctx->qpc_base;
  c.ticks_ref = ctx->ticks_at_qpc_base;
  // Called here for its output parameter, the counter frequency; the count it returns is not used.
  host_now(&c.counter_frequency);
  c.read_counter = [] { return host_now(nullptr); };
  m.timer_deadline = ctx->timer_deadline;
  m.interrupt_deadline = ctx->interrupt_deadline;
  m.stop = Stop(int(ctx->stop_reason));
  m.locked_cache = ctx->locked_cache;
  // Special register 1008 is HID0.
  m.hid0 = ctx->spr[1008];
  m.nested_depth = int(zarn_cpu_nested_call_depth());
}

// Not a full inverse of sync_in. The clock mode, executed cycles, counter references, RAM view,
// locked cache and nesting depth are inputs only, so a native's change to them in the mirror is
// lost at the next copy in.
void sync_out(CpuContext* ctx, Machine& m) {
  PpcState& s = ctx->state;
  for (int i = 0; i < 32; ++i) {
    s.gpr[i] = m.r.gpr[i];
    s.ps0[i] = m.r.ps0[i];
    s.ps1[i] = m.r.ps1[i];
  }
  s.pc = m.r.pc; s.lr = m.r.lr; s.ctr = m.r.ctr; s.cr = m.r.cr; s.xer = m.r.xer;
  s.fpscr = m.r.fpscr; s.msr = m.r.msr; s.srr0 = m.r.srr0; s.srr1 = m.r.srr1;
  for (int i = 0; i < 8; ++i) s.gqr[i] = m.r.gqr[i];
  // A native can drop the reservation but not create one: when the mirror's flag is set, the
  // context's own field is left as it is.
  if (!m.r.reservation) s.reservation_valid = 0;
  const Clock& c = m.clock;
  ctx->ticks = c.now;
  ctx->cycle_tick_base = c.cycle_offset;
  s.tb = c.time_base;
  ctx->tb_last = c.time_base_stored;
  ctx->tb_offset = uint64_t(c.time_base_offset);
  // Relaxed order publishes the tick value alone; a reader on another thread may not conclude from
  // it that other fields are up to date.
  ctx->ticks_shared.store(c.now, std::memory_order_relaxed);
  ctx->idle_advances = c.advances;
  ctx->idle_ticks_skipped = c.advanced_ticks;
  ctx->timer_deadline = m.timer_deadline;
  ctx->interrupt_deadline = m.interrupt_deadline;
  ctx->spr[1008] = m.hid0;
  // Only a real stop reason is passed on, so a mirror without one does not clear a stop already
  // set in the context.
  if (m.stop != Stop::none) zarn_cpu_set_stop(ctx, StopReason(uint32_t(m.stop)));
  // Decided again at each copy out, so a watch that a native sets or removes takes effect when
  // control goes back to the guest.
  zarn_cpu_set_write_watch(m.ram.write_watch ? write_watch : nullptr, nullptr);
}

// The first context passed in is the one bound; later calls return the same Os whatever they pass.
// Registers are copied only on that first call, so a caller that needs current values has to call
// sync_in itself.
Os& bound_os(CpuContext* ctx) {
  Binding& b = binding();
  if (!b.ctx) {
    b.ctx = ctx;
    b.m.call_guest = call_guest;
    sync_in(ctx, b.m);
  }
  return b.os;
}

zarn::vi::ViState& bound_vi() { return binding().vi; }

void setup_native_interrupts(CpuContext* ctx) {
  Os& os = bound_os(ctx);
  // The order is that of the os.functions indices, so names cannot be rearranged on their own.
  static const char* const kNames[kOsFunctionCount] = {
      "OSDisableScheduler", "OSEnableScheduler", "__OSReschedule", "OSLoadContext",
      "OSClearContext", "OSSetCurrentContext", "__OSMaskInterrupts", "__OSUnmaskInterrupts"};
  for (uint32_t i = 0; i < kOsFunctionCount; ++i) {
    uint32_t count = 0;
    uint32_t a = zarn_hle_find(kNames[i], &count);
    if (count != 1)
      std::fprintf(stderr, "zarn native: %s %s by signature\n", kNames[i],
                   count ? "recognized several times" : "not found");
    // Unlike unique, several matches only cause the message and the address from the search is
    // kept; 0 is stored only when there was no match.
    os.functions[i] = count ? a : 0;
  }
  if (!setup_native_interrupts(os)) return;
  zarn_hle_install(ctx, kReturnFromReschedule, "return from __OSReschedule (native interrupt)",
                   reschedule_return_host_call);
  ctx->interrupt_hook = interrupt_hook;
  ctx->timer_hook = timer_hook;
  // No sync_out follows here, so the deadline is copied by hand; otherwise the context would go on
  // with its old one.
  ctx->interrupt_deadline = os.m.interrupt_deadline;
}

// Locates the variables, activates the native OS and only then replaces functions, so a game whose
// OS is not recognised is left without these replacements. The false result makes os_registrar end
// the program.
bool register_thread_natives(CpuContext* ctx) {
  Os& os = bound_os(ctx);
  sync_in(ctx, os.m);
  if (!locate_scheduler_variables(os) || !activate_native_os(os)) {
    if (os.vars.r13 && os.vars.run_queue) activate_native_os(os);  // prints the fatal lines
    else std::fprintf(stderr,
                      "zarn native OS: FATAL ERROR: SDK OS not recognized (scheduler variables not found);\n"
                      "this game cannot run without the native OS. See notes/hle.md (recognition by signature).\n");
    return false;
  }
  std::string missing;
  uint32_t n = register_table(ctx, thread_natives(), &missing);
  n += register_table(ctx, interrupt_natives(), &missing);
  zarn_hle_install(ctx, kNativeIdle, "native OS idle", idle_host_call);
  ctx->native_exception_hook = exception_hook;
  ctx->busywait_check = busywait_hook;
  const SchedulerVars& v = os.vars;
  zarn_log(LogKind::native,
           "native OS: %u functions replaced, missing: %s; r13 %08X, RunQueue %08X, IdleContext %08X, "
           "Reschedule %08X, RunQueueBits %08X, RunQueueHint %08X",
           n, or_none(missing), v.r13, v.run_queue, v.idle_context, v.reschedule, v.run_queue_bits, v.run_queue_hint);
  sync_out(ctx, os.m);
  return true;
}

void register_alarm_natives(CpuContext* ctx) {
  Os& os = bound_os(ctx);
  // Reset before the checks, so that an early return leaves no alarm queue address from before.
  os.alarms = AlarmState{};
  if (!os.native_active) return;
  int32_t disp;
  if (!os.vars.r13 || !r13_access(os.m.ram, unique("InsertAlarm"), 32, 0, &disp)) {
    std::fprintf(stderr, "zarn native OS: alarm queue not found (InsertAlarm): alarms not replaced\n");
    return;
  }
  // The first r13-relative load in InsertAlarm is taken as the read of the queue, so its
  // displacement gives the queue's address.
  os.alarms.queue = os.vars.r13 + uint32_t(disp);
  std::string missing;
  uint32_t n = register_table(ctx, alarm_natives(), &missing);
  zarn_log(LogKind::native, "native alarms: %u functions replaced, missing: %s; AlarmQueue %08X", n,
           or_none(missing), os.alarms.queue);
}

void register_system_natives(CpuContext* ctx) {
  Os& os = bound_os(ctx);
  if (!os.native_active) return;
  const char* lang = std::getenv("ZARN_LANGUAGE");
  // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "0x2" gives 2. Unset,
  // empty or non-numeric text gives 0, and only the low 8 bits are kept.
  os.system.language = lang && *lang ? uint8_t(std::strtoul(lang, nullptr, 0)) : 0;
  int32_t disp;
  if (r13_access(os.m.ram, unique("__OSSetInterruptHandler"), 32, 0, &disp))
    os.interrupt_table_var = os.vars.r13 + uint32_t(disp);
  os.set_exception_handler = unique("__OSSetExceptionHandler");
  os.external_interrupt_handler = unique("ExternalInterruptHandler");
  os.system.get_gbs_mode = unique("OSGetGbsMode");
  os.system.set_gbs_mode = unique("OSSetGbsMode");
  if (uint32_t f = unique("OSGetResetCode")) {
    uint32_t w0 = os.m.ram.read32(f), w1 = os.m.ram.read32(f + 4);
    // The two ranges are the opcodes lis and addi. For example 0x3C608000 and 0x38633000 give
    // 0x80000000 + 0x3000 = 0x80003000. Other code leaves the address as it was.
    if (w0 >= 0x3C000000u && w0 <= 0x3FFFFFFFu && w1 >= 0x38000000u && w1 <= 0x3BFFFFFFu)
      os.system.reboot = (uint32_t(uint16_t(w0)) << 16) + uint32_t(int32_t(int16_t(uint16_t(w1))));
  }
  RegisterValues at;
  uint32_t init_sram = unique("__OSInitSram"), dc_invalidate = unique("DCInvalidateRange");
  // The first argument of DCInvalidateRange, in r3, is the address of the SRAM block. If it cannot
  // be determined, the SRAM functions are left out of the table below.
  if (init_sram && dc_invalidate && evaluate_until_call(os.m.ram, init_sram, dc_invalidate, os.vars.r13, &at) &&
      (at.known & (1u << 3)))
    os.system.sram = at.value[3];
  if (uint32_t audio = unique("__OSInitAudioSystem")) {
    for (uint32_t pc = audio; pc < audio + 4 * 64; pc += 4) {
      uint32_t w = os.m.ram.read32(pc);
      // Matches any relative bl; the first one in the function's 64 words supplies the address,
      // whatever it calls.
      if ((w & 0xFC000003u) == 0x48000001u) {
        int32_t li = int32_t(w & 0x03FFFFFC);
        if (li & 0x02000000) li -= 0x04000000;
        os.system.audio_arena_top_fn = pc + uint32_t(li);
        break;
      }
    }
    RegisterValues at_copy;
    // The last argument 1 skips one memcpy call and stops at the second, where r4 holds the source
    // address.
    if (uint32_t copy = unique("memcpy"); copy && evaluate_until_call(os.m.ram, audio, copy, os.vars.r13, &at_copy, 1) &&
        (at_copy.known & (1u << 4)))
      os.system.dsp_bootstrap = at_copy.value[4];
  }
  std::string missing;
  std::vector<NativeEntry> table;
  for (const NativeEntry& e : system_natives()) {
    bool sram = std::strcmp(e.name, "__OSInitSram") == 0 || std::strcmp(e.name, "UnlockSram@OSRtc") == 0;
    if (!sram || os.system.sram) table.push_back(e);  // without the block the game's SRAM code runs
  }
  uint32_t n = register_table(ctx, table, &missing);
  if (!os.system.sram) std::fprintf(stderr, "zarn native OS: SRAM control block not found (__OSInitSram): SRAM not replaced\n");
  for (const char* name : dead_function_names()) {
    // All these names share one slot, since bridge_native recognises the function. The outcome is
    // not counted, so they appear neither in the number replaced nor among the missing.
    if (::NativeFn fn = bridge_native(native_dead_function, "dead function")) zarn_hle_replace_in_library(ctx, name, nullptr, fn);
  }
  zarn_log(LogKind::native,
           "native OS (system): %u functions replaced, missing: %s; handler table %08X, SRAM %08X, reset code %08X, "
           "DSP bootstrap %08X",
           n, or_none(missing), os.interrupt_table_var, os.system.sram, os.system.reboot, os.system.dsp_bootstrap);
}

void register_cache_natives(CpuContext* ctx) {
  // Called only to make sure a context is bound. These natives are registered without testing
  // native_active, unlike the alarm and system tables.
  bound_os(ctx);
  std::string missing;
  uint32_t n = register_table(ctx, cache_natives(), &missing);
  zarn_log(LogKind::native, "native cache: %u functions replaced, missing: %s", n, or_none(missing));
}

namespace {
// A native receives only the Os and an address, so what the match found in the game's code is kept
// here for the wrapper below. It is filled before the wrapper is installed.
zarn::vi::FontEncode font_encode;
bool font_encode_native(Os& os, uint32_t) { return zarn::vi::font_encode_native(os, font_encode); }
}  // namespace

void register_vi_natives(CpuContext* ctx) {
  Os& os = bound_os(ctx);
  zarn::vi::ViState& vi = bound_vi();
  // Without the retrace variables nothing of the video code is replaced and no field timing
  // starts.
  if (!zarn::vi::find_retrace_variables(vi, os.m.ram, unique("VIWaitForRetrace"))) return;
  vi.wakeup_thread = unique("OSWakeupThread");
  vi.init_thread_queue = unique("OSInitThreadQueue");
  vi.si_refresh = unique("SIRefreshSamplingRate");
  std::string missing;
  uint32_t n = register_table(ctx, zarn::vi::vi_natives(), &missing);
  uint32_t font_count = 0;
  uint32_t font = zarn_hle_find("OSGetFontEncode", &font_count);
  // One unique match is not enough: the code itself must also have the expected form, otherwise
  // the game's own function stays in use.
  if (font_count == 1 && zarn::vi::match_font_encode(os.m.ram, font, os.vars.r13, &font_encode)) {
    if (::NativeFn fn = bridge_native(font_encode_native, "OSGetFontEncode"); fn && zarn_hle_replace_in_library(ctx, "OSGetFontEncode", "OS", fn)) ++n;
  } else if (font_count) {
    std::fprintf(stderr, "zarn native: OSGetFontEncode recognized %u times or unexpected code: kept recompiled\n",
                 font_count);
  }
  // Field timing starts on a fresh mirror and is copied back afterwards, because a deadline set
  // only in the mirror would not reach the run loop.
  sync_in(ctx, os.m);
  zarn::vi::start_field_timing(vi, os);
  // Set here as well, since setup_native_interrupts can return before it installs the hook.
  ctx->timer_hook = timer_hook;
  sync_out(ctx, os.m);
  // The rate is ticks per second divided by the field length: at 40,500 ticks per millisecond, a
  // field of 675,000 ticks is 60.000 Hz.
  zarn_log(LogKind::native,
           "native VI: %u functions replaced, missing: %s; %s, field of %llu ticks (%.3f Hz), retraceCount r13%+d, "
           "retraceQueue r13%+d",
           n, or_none(missing), zarn::vi::tv_mode(vi.row).name, (unsigned long long)vi.length,
           double(kTicksPerSecond) / double(vi.length), vi.counter_offset, vi.queue_offset);
}

// The order is required: the thread step finds r13 and activates the native OS, and the alarm and
// system steps return early or find nothing without them.
void os_registrar(CpuContext* ctx) {
  setup_native_interrupts(ctx);
  if (!register_thread_natives(ctx)) std::exit(2);
  register_alarm_natives(ctx);
  register_system_natives(ctx);
  register_cache_natives(ctx);
}

void vi_registrar(CpuContext* ctx) { register_vi_natives(ctx); }

// The new file is opened before the old one is closed, so a failure leaves the current log in use.
// A null or empty path fails too. Text is appended to an existing file, and no context needs to be
// bound yet.
bool open_guest_log(const char* path) {
  FILE* f = path && *path ? std::fopen(path, "ab") : nullptr;
  if (!f) {
    std::fprintf(stderr, "zarn native OS: guest log %s cannot be opened\n", path ? path : "(none)");
    return false;
  }
  Os& os = binding().os;
  if (os.system.guest_log) std::fclose(os.system.guest_log);
  os.system.guest_log = f;
  return true;
}

void print_os_statistics(CpuContext* ctx, FILE* stream) {
  Os& os = bound_os(ctx);
  print_interrupt_statistics(os, stream);
  if (os.busy.created) busywait_report(os, stream);
}

void install_output_natives() {
  auto find = [](const char* name) -> ::NativeFn {
    // A name absent from the table gives a null entry instead of an error.
    for (const NativeEntry& e : output_natives())
      if (std::strcmp(e.name, name) == 0) return bridge_native(e.fn, e.name);
    return nullptr;
  };
  zarn_hle_set_os_output_natives(
      OsOutputNatives{find("OSReport"), find("vprintf"), find("OSPanic"), find("PPCHalt")});
}

namespace {
// The registry installs the output natives first, before any registrar runs: hand them over
// at program start.
const bool output_natives_installed = (install_output_natives(), true);
}  // namespace

void set_retrace_hook(zarn::vi::RetraceHook hook, void* user) { zarn::vi::set_retrace_hook(bound_vi(), hook, user); }

// The recogniser sees only the Os, so its state is copied to the context here, and is_candidate
// captures ctx to ask the registry at the time of each call. busywait_enabled follows the active
// flag, not the requested value, so a refused request is not shown as enabled.
bool busywait_enable(CpuContext* ctx, bool on) {
  Os& os = bound_os(ctx);
  bool ok = busywait_enable(os, on);
  ctx->busywait_enabled = os.busy.active;
  ctx->busywait_check = busywait_hook;
  os.busy.is_candidate = [ctx](uint32_t pc) { return zarn_hle_is_candidate(ctx, pc); };
  return ok;
}

}  // namespace zarn::os
